// The module's four functions: what each function object carries, and each
// entry point, which binds and tests the call's arguments before the body.
#include "module/functions.hpp"

#include "cli/cli.hpp"
#include "module/binding.hpp"
#include "module/function_type.hpp"
#include "module/main.hpp"
#include "publish/publish.hpp"

namespace module {

namespace {

using host::Text;

// --- Names ------------------------------------------------------------------------

PKGRELAY_TEXT parse_args_name{"parse_args"};
// These names serve both as the namespace key and as the function's __name__, __qualname__ and
// code object name.
PKGRELAY_TEXT install_twine_name{"install_twine"};
PKGRELAY_TEXT upload_to_pypi_name{"upload_to_pypi"};
PKGRELAY_TEXT main_name{"main"};

// The strings made with PKGRELAY_NAME are the parameter names that a caller may use as keywords.
// Those made with PKGRELAY_TEXT in this group are local variable names that appear only in code
// objects, apart from return_key.
PKGRELAY_NAME argv{"argv"};
PKGRELAY_TEXT parser{"parser"};
PKGRELAY_TEXT e{"e"};
PKGRELAY_NAME package_dir{"package_dir"};
PKGRELAY_NAME destination{"destination"};
PKGRELAY_NAME repository_url{"repository_url"};
PKGRELAY_NAME token{"token"};
PKGRELAY_NAME username{"username"};
PKGRELAY_NAME password{"password"};
PKGRELAY_NAME dry_run{"dry_run"};
PKGRELAY_NAME skip_existing{"skip_existing"};
PKGRELAY_NAME verbose{"verbose"};
PKGRELAY_TEXT dist_dir{"dist_dir"};
PKGRELAY_TEXT command{"command"};
PKGRELAY_TEXT env{"env"};
PKGRELAY_TEXT args{"args"};
PKGRELAY_TEXT project_name{"project_name"};
PKGRELAY_TEXT package_folder_name{"package_folder_name"};
PKGRELAY_TEXT root_cwd{"root_cwd"};
PKGRELAY_TEXT package_folder_path{"package_folder_path"};
PKGRELAY_TEXT previous_cwd{"previous_cwd"};
// The key under which __annotations__ holds the type of the result.
PKGRELAY_TEXT return_key{"return"};

// Annotations are stored as text, so inspection shows these spellings and nothing is resolved at
// load. They have no effect on calls: the has_type tests in the entry points decide what is
// accepted.
PKGRELAY_TEXT optional_list_of_str{"Optional[List[str]]"};
PKGRELAY_TEXT namespace_annotation{"argparse.Namespace"};
PKGRELAY_TEXT none_annotation{"None"};
PKGRELAY_TEXT path_annotation{"Path"};
PKGRELAY_TEXT str_annotation{"str"};
PKGRELAY_TEXT optional_str{"Optional[str]"};
PKGRELAY_TEXT bool_annotation{"bool"};
PKGRELAY_TEXT optional_bool{"Optional[bool]"};

// Becomes co_filename of each code object.
PKGRELAY_TEXT source_path{"velmor/pkgrelay"};

// --- Docstrings -----------------------------------------------------------------

PKGRELAY_TEXT parse_args_doc{
    "\n"
    "    Parse command line arguments.\n"
    "    \n"
    "    Args:\n"
    "        argv: Optional list of command line arguments (defaults to sys.argv)\n"
    "        \n"
    "    Returns:\n"
    "        Parsed arguments namespace\n"
    "    "};

PKGRELAY_TEXT install_twine_doc{
    "\n"
    "    Install or upgrade twine package.\n"
    "    \n"
    "    Raises:\n"
    "        subprocess.CalledProcessError: If twine installation fails\n"
    "    "};

// Runtime data, not a source comment: __doc__ returns it exactly as written, indentation included.
PKGRELAY_TEXT upload_to_pypi_doc{
    "\n"
    "    Upload package to PyPI or TestPyPI.\n"
    "    \n"
    "    Args:\n"
    "        package_dir: Directory containing the dist folder\n"
    "        destination: 'test' for TestPyPI, 'production' for PyPI\n"
    "        repository_url: Custom repository URL (overrides destination)\n"
    "        token: PyPI API token\n"
    "        username: PyPI username\n"
    "        password: PyPI password\n"
    "        dry_run: If True, validate but don't upload\n"
    "        skip_existing: Skip files that already exist (None = auto-detect based on destination)\n"
    "        verbose: Enable verbose output\n"
    "        \n"
    "    Raises:\n"
    "        FileNotFoundError: If dist directory doesn't exist\n"
    "        subprocess.CalledProcessError: If upload fails\n"
    "    "};

PKGRELAY_TEXT main_doc{
    "\n"
    "    Main function to upload package to PyPI.\n"
    "    \n"
    "    Args:\n"
    "        argv: Optional command line arguments (defaults to sys.argv)\n"
    "    "};

// --- Signatures -------------------------------------------------------------------

host::Label parse_args_label{"pkgrelay.parse_args"};
// Each label is used twice, by the signature for refusals from binding and by host::run for
// failures in the body, so both name the same entry.
host::Label install_twine_label{"pkgrelay.install_twine"};
host::Label upload_to_pypi_label{"pkgrelay.upload_to_pypi"};
host::Label main_label{"pkgrelay.main"};

// Defaults are fixed here, once: calls never read __defaults__.
const Parameter argv_parameter[] = {{&argv, Py_None}};

// One parameter with none required: a call without arguments binds argv to None. The parameter
// table can be shared because parse_args and main take the same single argument.
const Signature parse_args_signature{"parse_args", parse_args_label, argv_parameter, 1, 0};
const Signature main_signature{"main", main_label, argv_parameter, 1, 0};

// The position in this table is the positional order of the arguments and also the index into
// bound in upload_to_pypi_entry. Moving a row means changing that function, upload_defaults and
// the local names of the code object too.
const Parameter upload_parameters[] = {
    {&package_dir, nullptr}, {&destination, nullptr}, {&repository_url, Py_None},
    {&token, Py_None},       {&username, Py_None},    {&password, Py_None},
    {&dry_run, Py_False},    {&skip_existing, Py_None}, {&verbose, Py_False},
};
// Nine parameters, the first two required. A call such as upload_to_pypi(p, "test") fills bound[0]
// and bound[1] and takes bound[2] to bound[8] from the defaults.
const Signature upload_to_pypi_signature{"upload_to_pypi", upload_to_pypi_label, upload_parameters, 9, 2};

// --- Entry points ---------------------------------------------------------------

PyObject* parse_args_entry(PyObject*, PyObject* const* arguments, std::size_t nargsf, PyObject* kwnames) {
    // Left uninitialised on purpose: it is read only after bind has succeeded.
    PyObject* argv_value;
    if (!bind(parse_args_signature, arguments, nargsf, kwnames, &argv_value)) return nullptr;
    // Only an exact list or None passes; a tuple or a list subclass raises TypeError before the
    // body starts.
    if (!has_type(argv_value, "argv", &PyList_Type, true)) return nullptr;
    // argv_value is borrowed from the caller's arguments, so the body may use it only while this
    // call lasts.
    return host::run(parse_args_label, [&](host::Frame&) { return cli::parse_args(argv_value); });
}

PyObject* install_twine_entry(PyObject*, PyObject* const*, std::size_t nargsf, PyObject* kwnames) {
    // There is nothing to bind, so the argument array is ignored and only the counts and keyword
    // names matter.
    if (!takes_no_arguments("install_twine", nargsf, kwnames)) return nullptr;
    return host::run(install_twine_label, [&](host::Frame& frame) { return publish::install_twine(frame); });
}

PyObject* upload_to_pypi_entry(PyObject*, PyObject* const* arguments, std::size_t nargsf, PyObject* kwnames) {
    // The size must match the count in upload_to_pypi_signature, because bind writes one pointer
    // for each parameter.
    PyObject* bound[9];
    if (!bind(upload_to_pypi_signature, arguments, nargsf, kwnames, bound)) return nullptr;
    // The two false values are placeholders for dry_run and verbose, which the next two tests fill
    // from bound[6] and bound[8]. skip_existing stays an object because None is a third state
    // besides True and False.
    publish::Upload upload{bound[0], bound[1], bound[2], bound[3], bound[4], bound[5], false, bound[7], false};
    // The order of these tests decides which error a call with several bad arguments gets: an
    // exception from the truth test of dry_run comes before a TypeError for destination. Any
    // object with a truth value will do here, so dry_run=1 counts as true.
    if (!truth_value(upload_to_pypi_signature, bound[6], upload.dry_run)) return nullptr;
    if (!truth_value(upload_to_pypi_signature, bound[8], upload.verbose)) return nullptr;
    // package_dir is passed on without a type test. destination is the one tested value that may
    // not be None.
    if (!has_type(upload.destination, "destination", &PyUnicode_Type, false)) return nullptr;
    if (!has_type(upload.repository_url, "repository_url", &PyUnicode_Type, true)) return nullptr;
    if (!has_type(upload.token, "token", &PyUnicode_Type, true)) return nullptr;
    if (!has_type(upload.username, "username", &PyUnicode_Type, true)) return nullptr;
    if (!has_type(upload.password, "password", &PyUnicode_Type, true)) return nullptr;
    // An exact bool or None is required, so skip_existing=1 is refused although dry_run=1 is
    // accepted.
    if (!has_type(upload.skip_existing, "skip_existing", &PyBool_Type, true)) return nullptr;
    return host::run(upload_to_pypi_label, [&](host::Frame& frame) { return publish::upload_to_pypi(frame, upload); });
}

PyObject* main_entry(PyObject*, PyObject* const* arguments, std::size_t nargsf, PyObject* kwnames) {
    PyObject* argv_value;
    if (!bind(main_signature, arguments, nargsf, kwnames, &argv_value)) return nullptr;
    if (!has_type(argv_value, "argv", &PyList_Type, true)) return nullptr;
    return host::run(main_label, [&](host::Frame& frame) { return main(frame, argv_value); });
}

// --- Function objects ---------------------------------------------------------------

using Annotations = std::initializer_list<std::pair<const Text*, const Text*>>;

// Builds a tuple from borrowed items. PyTuple_SET_ITEM takes over a reference, so each item gets a
// new one first; without it the tuple would later release references it never owned.
host::Ref tuple_of(std::initializer_list<PyObject*> items, host::Where where = host::Where::current()) {
    host::Ref tuple = host::Ref::check(PyTuple_New(static_cast<Py_ssize_t>(items.size())), where);
    Py_ssize_t index = 0;
    for (PyObject* item : items) PyTuple_SET_ITEM(tuple.get(), index++, Py_NewRef(item));
    return tuple;
}

// The code object that describes a function's signature and local names to
// the host's inspection; it is never executed.
host::Ref code_object(const Text& name, int argcount, std::initializer_list<PyObject*> locals,
                      host::Where where = host::Where::current()) {
    // The parameters must come first in locals, in signature order, since inspection takes the
    // first argcount names as the parameters. For upload_to_pypi that is 9 of 13 names; dist_dir,
    // command, env and e remain plain locals.
    host::Ref varnames = tuple_of(locals, where);
    host::Ref empty_tuple = tuple_of({}, where);
    host::Ref empty_bytes = host::Ref::check(PyBytes_FromStringAndSize(nullptr, 0), where);
    // The number of locals comes from the same list as varnames, so the two agree. The empty
    // tuples stand for constants, names, free and cell variables, and the empty bytes for the
    // bytecode, line table and exception table. No varargs flag is set, so inspection shows
    // neither *args nor **kwargs.
    return host::Ref::check(
        reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
            argcount, 0, 0, static_cast<int>(locals.size()), 0, CO_OPTIMIZED | CO_NEWLOCALS, empty_bytes.get(),
            empty_tuple.get(), empty_tuple.get(), varnames.get(), empty_tuple.get(), empty_tuple.get(), source_path,
            name, name, 1, empty_bytes.get(), empty_bytes.get())),
        where);
}

// A dict keeps insertion order, so callers list the parameters in signature order and the result
// last.
host::Ref annotations_of(Annotations items, host::Where where = host::Where::current()) {
    host::Ref annotations = host::Ref::check(PyDict_New(), where);
    for (const auto& [key, value] : items) host::set_item(annotations, *key, *value, where);
    return annotations;
}

void bind_function(const Text& name, const Text& doc, vectorcallfunc entry, const host::Ref& defaults,
                   const host::Ref& annotations, const host::Ref& code, host::Where where = host::Where::current()) {
    // new_function takes its own references to these parts, so the temporaries that callers pass
    // may be released once this returns.
    host::Ref function = new_function({name, doc, entry, code.get(), defaults.get(), annotations.get()}, where);
    host::bind(name, function, where);
}

}  // namespace

void bind_functions(host::Where where) {
    // The function type must exist before this runs. The tuple (None,) is only what __defaults__
    // shows; calls use argv_parameter, so a changed default has to be changed in both places.
    bind_function(parse_args_name, parse_args_doc, parse_args_entry, tuple_of({Py_None}, where),
                  annotations_of({{&argv, &optional_list_of_str}, {&return_key, &namespace_annotation}}, where),
                  code_object(parse_args_name, 1, {argv, parser}, where), where);

    // An empty Ref gives a null defaults pointer, which reads as None.
    bind_function(install_twine_name, install_twine_doc, install_twine_entry, host::Ref(),
                  annotations_of({{&return_key, &none_annotation}}, where),
                  code_object(install_twine_name, 0, {e}, where), where);

    // Python matches defaults to the last parameters: 7 values for 9 parameters leave the first 2
    // required, in line with upload_to_pypi_signature. The values run from repository_url to
    // verbose and must equal those in upload_parameters.
    host::Ref upload_defaults = tuple_of({Py_None, Py_None, Py_None, Py_None, Py_False, Py_None, Py_False}, where);
    bind_function(upload_to_pypi_name, upload_to_pypi_doc, upload_to_pypi_entry, upload_defaults,
                  annotations_of({{&package_dir, &path_annotation},
                                  {&destination, &str_annotation},
                                  {&repository_url, &optional_str},
                                  {&token, &optional_str},
                                  {&username, &optional_str},
                                  {&password, &optional_str},
                                  {&dry_run, &bool_annotation},
                                  {&skip_existing, &optional_bool},
                                  {&verbose, &bool_annotation},
                                  {&return_key, &none_annotation}},
                                 where),
                  code_object(upload_to_pypi_name, 9,
                              {package_dir, destination, repository_url, token, username, password, dry_run,
                               skip_existing, verbose, dist_dir, command, env, e},
                              where),
                  where);

    // Only argv is a parameter here. destination and verbose reuse the strings of upload_to_pypi's
    // parameters but are locals of main.
    bind_function(main_name, main_doc, main_entry, tuple_of({Py_None}, where),
                  annotations_of({{&argv, &optional_list_of_str}, {&return_key, &none_annotation}}, where),
                  code_object(main_name, 1,
                              {argv, args, project_name, package_folder_name, destination, verbose, root_cwd,
                               package_folder_path, previous_cwd, e},
                              where),
                  where);
}

}  // namespace module
