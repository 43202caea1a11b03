#include "publish/child.hpp"
#include "publish/publish.hpp"
#include "publish/repository_url.hpp"

namespace publish {

namespace {

// The built-in any, taken from the builtins when the module loads.
PyObject* builtin_any = nullptr;

PKGRELAY_TEXT any_name{"any"};
PKGRELAY_TEXT subprocess{"subprocess"};
PKGRELAY_TEXT sys{"sys"};
PKGRELAY_TEXT os{"os"};
PKGRELAY_TEXT run{"run"};
PKGRELAY_TEXT executable{"executable"};
PKGRELAY_TEXT environ{"environ"};
PKGRELAY_TEXT copy{"copy"};
PKGRELAY_TEXT exists{"exists"};
PKGRELAY_TEXT iterdir{"iterdir"};
PKGRELAY_NAME check{"check"};
PKGRELAY_NAME cwd{"cwd"};
PKGRELAY_NAME env_keyword{"env"};

PKGRELAY_TEXT dist{"dist"};
PKGRELAY_TEXT dist_files{"dist/*"};
PKGRELAY_TEXT dash_m{"-m"};
PKGRELAY_TEXT twine{"twine"};
PKGRELAY_TEXT upload_command{"upload"};
PKGRELAY_TEXT check_command{"check"};
PKGRELAY_TEXT repository_url_option{"--repository-url"};
PKGRELAY_TEXT skip_existing_option{"--skip-existing"};
PKGRELAY_TEXT testpypi_upload_url{"https://test.pypi.org/legacy/"};
PKGRELAY_TEXT test{"test"};
PKGRELAY_TEXT production{"production"};

PKGRELAY_TEXT twine_username{"TWINE_USERNAME"};
PKGRELAY_TEXT twine_password{"TWINE_PASSWORD"};
PKGRELAY_TEXT token_user{"__token__"};

PKGRELAY_TEXT dist_missing{"dist directory does not exist: "};
PKGRELAY_TEXT dist_empty{"dist directory is empty: "};
PKGRELAY_TEXT uploading_custom{"Uploading to custom repository: "};
PKGRELAY_TEXT uploading_testpypi{"Uploading package to TestPyPI..."};
PKGRELAY_TEXT uploading_pypi{"Uploading package to PyPI..."};
PKGRELAY_TEXT no_destination{"No upload destination specified, skipping upload"};
PKGRELAY_TEXT dry_run_mode{"DRY RUN MODE: Will validate but not upload"};
PKGRELAY_TEXT using_token{"Using API token for authentication"};
PKGRELAY_TEXT using_password{"Using username/password for authentication"};
PKGRELAY_TEXT dry_run_passed{"Dry run completed successfully - package is valid"};
PKGRELAY_TEXT upload_passed{"Upload completed successfully"};
PKGRELAY_TEXT upload_failed{"Upload failed with return code "};

// A text parameter is given when it is neither None nor empty.
bool given(PyObject* text) { return text != Py_None && PyUnicode_GET_LENGTH(text) != 0; }

}  // namespace

bool prepare(PyObject* builtins_dict) noexcept {
    PyObject* any = PyDict_GetItemWithError(builtins_dict, any_name);
    if (any == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'any' is not defined");
        return false;
    }
    Py_XSETREF(builtin_any, Py_NewRef(any));
    return true;
}

host::Ref upload_to_pypi(host::Frame& frame, const Upload& upload) {
    using namespace host;

    Ref dist_dir = divide(upload.package_dir, dist);
    if (!truth(dist_dir.method(exists))) return frame.raise(PyExc_FileNotFoundError, concat(dist_missing, dist_dir));
    if (!truth(Ref::borrow(builtin_any).call({dist_dir.method(iterdir)}))) {
        return frame.raise(PyExc_FileNotFoundError, concat(dist_empty, dist_dir));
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
        report_failed_child(frame, failure, upload_failed);
    }
    return none();
}

}  // namespace publish
