/*
 * Runs the whole command: parse the arguments, check the project name and package folder, install
 * twine from inside that folder, then upload unless the destination is "clean". The other module
 * functions are looked up in the module namespace at call time, so a rebound name takes effect
 * here. An inner handler restores the working directory, and an outer one turns ordinary
 * exceptions into a logged failure and exit status 1.
 */
#include "module/main.hpp"

namespace module {

namespace {

PKGRELAY_TEXT parse_args{"parse_args"};
PKGRELAY_TEXT install_twine{"install_twine"};
PKGRELAY_TEXT upload_to_pypi{"upload_to_pypi"};
PKGRELAY_TEXT logger{"logger"};
PKGRELAY_TEXT logging{"logging"};
PKGRELAY_TEXT Path{"Path"};
PKGRELAY_TEXT os{"os"};
PKGRELAY_TEXT sys{"sys"};

PKGRELAY_TEXT setLevel{"setLevel"};
PKGRELAY_TEXT DEBUG{"DEBUG"};
PKGRELAY_TEXT cwd{"cwd"};
PKGRELAY_TEXT exists{"exists"};
PKGRELAY_TEXT is_dir{"is_dir"};
PKGRELAY_TEXT chdir{"chdir"};
PKGRELAY_TEXT environ{"environ"};
PKGRELAY_TEXT get{"get"};
PKGRELAY_TEXT exit_name{"exit"};
PKGRELAY_TEXT replace{"replace"};
PKGRELAY_TEXT isalnum{"isalnum"};

PKGRELAY_TEXT name{"name"};
PKGRELAY_TEXT output{"output"};
PKGRELAY_TEXT destination{"destination"};
PKGRELAY_NAME repository_url{"repository_url"};
PKGRELAY_NAME token{"token"};
PKGRELAY_NAME username{"username"};
PKGRELAY_NAME password{"password"};
PKGRELAY_NAME dry_run{"dry_run"};
PKGRELAY_NAME skip_existing{"skip_existing"};
PKGRELAY_NAME verbose{"verbose"};

PKGRELAY_TEXT twine_token{"TWINE_TOKEN"};
PKGRELAY_TEXT twine_username{"TWINE_USERNAME"};
PKGRELAY_TEXT twine_password{"TWINE_PASSWORD"};

PKGRELAY_TEXT underscore{"_"};
PKGRELAY_TEXT hyphen{"-"};
PKGRELAY_TEXT empty{""};
PKGRELAY_TEXT clean{"clean"};

PKGRELAY_TEXT invalid_name{"Invalid project name: "};
PKGRELAY_TEXT folder_missing{"Package folder does not exist: "};
PKGRELAY_TEXT not_a_directory{"Package folder path is not a directory: "};
PKGRELAY_TEXT project_name_line{"Project name: "};
PKGRELAY_TEXT package_folder_line{"Package folder: "};
PKGRELAY_TEXT destination_line{"Destination: "};
PKGRELAY_TEXT root_folder_line{"Root folder: "};
PKGRELAY_TEXT clean_mode{"Clean mode: skipping upload"};
PKGRELAY_TEXT completed{"Process completed successfully"};
PKGRELAY_TEXT process_failed{"Process failed: "};

// A project name is letters and digits of any script, with "_" and "-"
// between them; the empty name is not one.
bool valid_project_name(const host::Ref& project_name) {
    using namespace host;
    // A false value is refused before any string method is called on it.
    if (!truth(project_name)) return false;
    Ref letters_and_digits = project_name.method(replace, {underscore, empty}).method(replace, {hyphen, empty});
    // Characters other than the two removed ones must pass isalnum, so "my.pkg" is refused because
    // of its dot.
    return truth(letters_and_digits.method(isalnum));
}

// The option's value when it is true, else the environment variable's
// (None when it is unset).
host::Ref option_or_environment(const host::Ref& args, PyObject* option, PyObject* variable) {
    using namespace host;
    Ref value = args.attr(option);
    // The test is for truth, not for None, so an option given as an empty string also falls back
    // to the environment.
    if (truth(value)) return value;
    return global(os).attr(environ).method(get, {variable});
}

}  // namespace

host::Ref main(host::Frame& frame, PyObject* argv) {
    using namespace host;
    try {
        Ref args = global(parse_args).call({argv});
        if (truth(args.attr(verbose))) global(logger).attr(setLevel).call({global(logging).attr(DEBUG)});

        Ref project_name = args.attr(name);
        // For example, name "demo" and output "build" give the folder "demo_build".
        Ref package_folder_name = add(add(project_name, underscore), args.attr(output));
        Ref destination_value = args.attr(destination);
        Ref verbose_value = args.attr(verbose);

        // Comes before any path is built, so a name containing a path separator is refused without
        // touching the file system.
        if (!valid_project_name(project_name)) raise(PyExc_ValueError, concat(invalid_name, project_name));

        Ref root_cwd = global(Path).method(cwd);
        Ref package_folder_path = divide(root_cwd, package_folder_name);
        // Existence is tested before is_dir, which is false for a missing path too; the order
        // keeps the two error messages distinct.
        if (!truth(package_folder_path.method(exists))) {
            raise(PyExc_FileNotFoundError, concat(folder_missing, package_folder_path));
        }
        if (!truth(package_folder_path.method(is_dir))) {
            raise(PyExc_NotADirectoryError, concat(not_a_directory, package_folder_path));
        }

        log(Level::info, concat(project_name_line, project_name));
        log(Level::info, concat(package_folder_line, package_folder_name));
        log(Level::info, concat(destination_line, destination_value));
        log(Level::info, concat(root_folder_line, root_cwd));

        // Read before the chdir below, so both ways out have a directory to return to.
        Ref previous_cwd = global(Path).method(cwd);
        // try: ... finally: os.chdir(previous_cwd) -- the working directory
        // comes back on every way out, KeyboardInterrupt and SystemExit too.
        try {
            global(os).method(chdir, {package_folder_path});
            // Runs for the "clean" destination as well; only the upload is skipped.
            global(install_twine).call();
            if (!equals(destination_value, clean)) {
                Ref upload = global(upload_to_pypi);
                Ref repository_url_value = args.attr(repository_url);
                // A token from the command line wins over TWINE_TOKEN; with neither, None is
                // passed on. The user name and password follow the same rule, each independently
                // of the others.
                Ref token_value = option_or_environment(args, token, twine_token);
                Ref username_value = option_or_environment(args, username, twine_username);
                Ref password_value = option_or_environment(args, password, twine_password);
                Ref dry_run_value = args.attr(dry_run);
                Ref skip_existing_value = args.attr(skip_existing);
                // The folder and destination go by position and the other seven by keyword, so
                // these names must match the parameter names of upload_to_pypi.
                upload.call({package_folder_path, destination_value}, {
                    {repository_url, repository_url_value},
                    {token, token_value},
                    {username, username_value},
                    {password, password_value},
                    {dry_run, dry_run_value},
                    {skip_existing, skip_existing_value},
                    {verbose, verbose_value},
                });
            } else {
                log(Level::info, clean_mode);
            }
        } catch (const Raised& failure) {
            Handler in_flight(frame, failure);
            // The directory is restored before the exception travels on to the outer handler. If
            // this chdir fails, its own exception goes there instead.
            global(os).method(chdir, {previous_cwd});
            in_flight.pass_on();
        }
        // The way out without an exception. It stands after the inner try, so a failure here does
        // not run the restore a second time.
        global(os).method(chdir, {previous_cwd});

        log(Level::info, completed);
    } catch (const Raised& failure) {
        Handler e(frame, failure);
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they leave unchanged
        // and are not logged as a failed process.
        if (!e.is(PyExc_Exception)) e.pass_on();
        log_with_traceback(concat(process_failed, e.exception()));
        // sys.exit raises SystemExit, which leaves main from inside this handler and is not caught
        // by it again. The traceback is therefore logged first.
        global(sys).method(exit_name, {Ref::check(PyLong_FromLong(1))});
    }
    return none();
}

}  // namespace module
