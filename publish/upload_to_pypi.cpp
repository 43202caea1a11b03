#include "publish/publish.hpp"
#include "publish/repository_url.hpp"

namespace publish {

namespace {

using host::Text;

// The built-in any, taken from the builtins when the module loads.
PyObject* builtin_any = nullptr;

Text subprocess{"subprocess"};
Text sys{"sys"};
Text os{"os"};
Text run{"run"};
Text CalledProcessError{"CalledProcessError"};
Text executable{"executable"};
Text environ{"environ"};
Text copy{"copy"};
Text exists{"exists"};
Text iterdir{"iterdir"};
Text check{"check"};
Text cwd{"cwd"};
Text env_keyword{"env"};
Text returncode{"returncode"};

Text dist{"dist"};
Text dist_files{"dist/*"};
Text dash_m{"-m"};
Text twine{"twine"};
Text upload_command{"upload"};
Text check_command{"check"};
Text repository_url_option{"--repository-url"};
Text skip_existing_option{"--skip-existing"};
Text testpypi_upload_url{"https://test.pypi.org/legacy/"};
Text test{"test"};
Text production{"production"};

Text twine_username{"TWINE_USERNAME"};
Text twine_password{"TWINE_PASSWORD"};
Text token_user{"__token__"};

Text dist_missing{"dist directory does not exist: "};
Text dist_empty{"dist directory is empty: "};
Text uploading_custom{"Uploading to custom repository: "};
Text uploading_testpypi{"Uploading package to TestPyPI..."};
Text uploading_pypi{"Uploading package to PyPI..."};
Text no_destination{"No upload destination specified, skipping upload"};
Text dry_run_mode{"DRY RUN MODE: Will validate but not upload"};
Text using_token{"Using API token for authentication"};
Text using_password{"Using username/password for authentication"};
Text dry_run_passed{"Dry run completed successfully - package is valid"};
Text upload_passed{"Upload completed successfully"};
Text upload_failed{"Upload failed with return code "};

// A text parameter is given when it is neither None nor empty.
bool given(PyObject* text) { return text != Py_None && PyUnicode_GET_LENGTH(text) != 0; }

}  // namespace

bool prepare() noexcept {
    PyObject* builtins = PyImport_ImportModule("builtins");
    if (builtins == nullptr) return false;
    PyObject* any = PyObject_GetAttrString(builtins, "any");
    Py_DECREF(builtins);
    if (any == nullptr) return false;
    Py_XSETREF(builtin_any, any);
    return true;
}

host::Ref upload_to_pypi(host::Frame& frame, const Upload& upload) {
    using namespace host;

    Ref dist_dir = divide(upload.package_dir, dist);
    if (!truth(dist_dir.method(exists))) raise(PyExc_FileNotFoundError, concat(dist_missing, dist_dir));
    if (!truth(Ref::borrow(builtin_any).call({dist_dir.method(iterdir)}))) {
        raise(PyExc_FileNotFoundError, concat(dist_empty, dist_dir));
    }

    Ref command = list({global(sys).attr(executable), dash_m, twine});
    Ref upload_options = list({});
    RepositoryUrl url;
    if (given(upload.repository_url)) {
        url = split_repository_url(upload.repository_url);
        append(upload_options, repository_url_option);
        append(upload_options, url.for_uploader);
        log(Level::info, concat(uploading_custom, url.for_log));
    } else if (equals(upload.destination, test)) {
        append(upload_options, repository_url_option);
        append(upload_options, testpypi_upload_url);
        log(Level::info, uploading_testpypi);
    } else if (equals(upload.destination, production)) {
        log(Level::info, uploading_pypi);
    } else {
        log(Level::info, no_destination);
        return none();
    }

    bool skip_existing = upload.skip_existing == Py_None ? equals(upload.destination, production)
                                                         : upload.skip_existing == Py_True;
    if (skip_existing) append(upload_options, skip_existing_option);
    if (upload.dry_run) log(Level::info, dry_run_mode);

    // Credentials reach twine through a copy of the environment only.
    Ref env = global(os).attr(environ).method(copy);
    if (given(upload.token)) {
        set_item(env, twine_username, token_user);
        set_item(env, twine_password, upload.token);
        log(Level::debug, using_token);
    } else if (given(upload.username)) {
        set_item(env, twine_username, upload.username);
        if (given(upload.password)) set_item(env, twine_password, upload.password);
        log(Level::debug, using_password);
    } else if (url.username) {
        set_item(env, twine_username, url.username);
        if (url.password) set_item(env, twine_password, url.password);
        log(Level::debug, using_password);
    }

    // twine takes distribution files, not a folder: it expands "dist/*"
    // itself, in the package folder. A dry run checks those files instead
    // of uploading them, since twine upload has no dry-run mode.
    if (upload.dry_run) {
        append(command, check_command);
    } else {
        append(command, upload_command);
        extend(command, upload_options);
    }
    append(command, dist_files);

    try {
        global(subprocess).attr(run).call({command},
                                          {{check, Py_True}, {cwd, str(upload.package_dir)}, {env_keyword, env}});
        log(Level::info, upload.dry_run ? dry_run_passed : upload_passed);
    } catch (const Raised& failure) {
        Handler e(frame, failure);
        if (!e.is(global(subprocess).attr(CalledProcessError))) e.pass_on();
        log(Level::error, concat(upload_failed, e.exception().attr(returncode)));
        e.reraise();
    }
    return none();
}

}  // namespace publish
