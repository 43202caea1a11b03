/*
 * Builds an argparse parser through the host layer and runs it over an argument list. The
 * constants turn into Python objects when Text::create_all runs, and host::global looks up the
 * argparse module, so the texts and the module namespace must both be ready before parse_args is
 * called. When the argument is None, the list comes from program_arguments, which also needs sys
 * bound in that namespace. A failing Python call, including the SystemExit that argparse raises
 * for --help or a bad option, leaves as host::Raised with the exception still set.
 */
#include "cli/cli.hpp"

namespace cli {

namespace {

PKGRELAY_TEXT argparse{"argparse"};
PKGRELAY_TEXT sys{"sys"};
PKGRELAY_TEXT ArgumentParser{"ArgumentParser"};
PKGRELAY_TEXT RawDescriptionHelpFormatter{"RawDescriptionHelpFormatter"};
PKGRELAY_TEXT add_argument{"add_argument"};
// The suffix keeps this variable apart from cli::parse_args; with the same name, an unqualified
// use in this namespace would be ambiguous.
PKGRELAY_TEXT parse_args_method{"parse_args"};
PKGRELAY_TEXT argv{"argv"};

// Keyword names must be Name objects, since host::Keyword takes a const Name&; a plain Text would
// not compile there.
PKGRELAY_NAME description{"description"};
PKGRELAY_NAME formatter_class{"formatter_class"};
PKGRELAY_NAME epilog{"epilog"};
PKGRELAY_NAME type{"type"};
// "default" is a reserved word in C++, so the variable cannot be named after its text.
PKGRELAY_NAME default_value{"default"};
PKGRELAY_NAME choices{"choices"};
PKGRELAY_NAME action{"action"};
PKGRELAY_NAME help{"help"};

PKGRELAY_TEXT description_text{"Upload built Python package to PyPI"};

PKGRELAY_TEXT epilog_text{
    "\n"
    "Examples:\n"
    "  # Upload to TestPyPI\n"
    "  python -m velmor.pkgrelay -n mypackage -d test\n"
    "  \n"
    "  # Upload to production PyPI with API token\n"
    "  python -m velmor.pkgrelay -n mypackage -d production --token pypi-xxxxx\n"
    "  \n"
    "  # Upload with username/password\n"
    "  python -m velmor.pkgrelay -n mypackage -d production --username myuser --password sesame\n"
    "  \n"
    "  # Dry run (validate without uploading)\n"
    "  python -m velmor.pkgrelay -n mypackage -d production --dry-run\n"
    "  \n"
    "  # Upload to custom repository\n"
    "  python -m velmor.pkgrelay -n mypackage -r https://pypi.example.com/legacy/\n"
    "\n"
    "Authentication:\n"
    "  - API Token (recommended): Get from https://pypi.org/manage/account/token/\n"
    "  - Username/Password: Use your PyPI account credentials\n"
    "  - Environment variables: Set TWINE_TOKEN, TWINE_USERNAME, TWINE_PASSWORD\n"
    "\n"
    "For more information, see the README.md or visit the project repository.\n"
    "        "};

PKGRELAY_TEXT name_short{"-n"};
PKGRELAY_TEXT name_long{"--name"};
PKGRELAY_TEXT output_short{"-o"};
PKGRELAY_TEXT output_long{"--output"};
PKGRELAY_TEXT destination_short{"-d"};
PKGRELAY_TEXT destination_long{"--destination"};
PKGRELAY_TEXT repository_url_short{"-r"};
PKGRELAY_TEXT repository_url_long{"--repository-url"};
PKGRELAY_TEXT token_long{"--token"};
PKGRELAY_TEXT username_long{"--username"};
PKGRELAY_TEXT password_long{"--password"};
PKGRELAY_TEXT dry_run_long{"--dry-run"};
PKGRELAY_TEXT skip_existing_long{"--skip-existing"};
PKGRELAY_TEXT verbose_short{"-v"};
PKGRELAY_TEXT verbose_long{"--verbose"};

// The help texts for name and output repeat their defaults in words, so a change here needs the
// same change there.
PKGRELAY_TEXT default_name{"velmor"};
PKGRELAY_TEXT default_output{"package"};
PKGRELAY_TEXT test{"test"};
PKGRELAY_TEXT production{"production"};
PKGRELAY_TEXT clean{"clean"};
PKGRELAY_TEXT store_true{"store_true"};

// argparse applies % formatting to help texts, so a literal percent sign added to one must be
// written as %%.
PKGRELAY_TEXT name_help{"Project name (default: velmor)"};
PKGRELAY_TEXT output_help{"Package folder name (default: package)"};
PKGRELAY_TEXT destination_help{"Destination: test (TestPyPI), production (PyPI), or clean (no upload)"};
PKGRELAY_TEXT repository_url_help{"Custom repository URL (overrides destination)"};
PKGRELAY_TEXT token_help{"PyPI API token (or set TWINE_USERNAME and TWINE_PASSWORD env vars)"};
PKGRELAY_TEXT username_help{"PyPI username (or set TWINE_USERNAME env var)"};
PKGRELAY_TEXT password_help{"PyPI password (or set TWINE_PASSWORD env var)"};
PKGRELAY_TEXT dry_run_help{"Perform a dry run (validate but do not upload)"};
PKGRELAY_TEXT skip_existing_help{"Skip files that already exist on PyPI (default: True for production, False for test)"};
PKGRELAY_TEXT verbose_help{"Enable verbose output"};

// sys.argv[1:], which must be a list.
host::Ref program_arguments(host::Where where = host::Where::current()) {
    // `where` is the line of the call in parse_args, through the defaulted argument, so a failure
    // in here is reported at that call.
    host::Ref all = host::global(sys, where).attr(argv, where);
    PyMappingMethods* mapping = Py_TYPE(all.get())->tp_as_mapping;
    if (mapping == nullptr || mapping->mp_subscript == nullptr) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(all.get())->tp_name);
        host::fail(where);
    }
    // The slice is [1:], its null stop and step meaning None. ["prog", "-d", "test"] gives ["-d",
    // "test"]; an empty list gives [] and no error.
    host::Ref one = host::Ref::check(PyLong_FromLong(1), where);
    host::Ref after_program = host::Ref::check(PySlice_New(one.get(), nullptr, nullptr), where);
    host::Ref tail = host::Ref::check(PyObject_GetItem(all.get(), after_program.get()), where);
    // The check is on the slice, not on sys.argv, and is exact: a tuple slices to a tuple and is
    // refused here.
    if (!PyList_CheckExact(tail.get())) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "list", Py_TYPE(tail.get())->tp_name);
        host::fail(where);
    }
    return tail;
}

}  // namespace

host::Ref parse_args(PyObject* argv_value) {
    using namespace host;
    // Borrowed: the str type object needs no reference held here. The local name hides host::str
    // in this body.
    PyObject* str = reinterpret_cast<PyObject*>(&PyUnicode_Type);

    // The formatter class is a temporary Ref that lives until the end of this statement, so the
    // borrowed argument stays valid during the call. RawDescriptionHelpFormatter keeps the line
    // breaks of the epilog; the default formatter would wrap the examples into running text.
    Ref parser = global(argparse).attr(ArgumentParser).call({}, {
        {description, description_text},
        {formatter_class, global(argparse).attr(RawDescriptionHelpFormatter)},
        {epilog, epilog_text},
    });

    // argparse names the result after the first long option and turns inner dashes into
    // underscores: --name gives `name`, --repository-url gives `repository_url`.
    parser.method(add_argument, {name_short, name_long},
                  {{type, str}, {default_value, default_name}, {help, name_help}});
    parser.method(add_argument, {output_short, output_long},
                  {{type, str}, {default_value, default_output}, {help, output_help}});
    // A value outside the choices, such as "-d prod", makes argparse report a usage error and
    // raise SystemExit. Without the option the result is "test".
    parser.method(add_argument, {destination_short, destination_long},
                  {{type, str}, {default_value, test}, {choices, list({test, production, clean})},
                   {help, destination_help}});
    // None marks an option that was not given, which differs from an empty string on the command
    // line. argparse converts only string defaults, so None does not become the text "None".
    parser.method(add_argument, {repository_url_short, repository_url_long},
                  {{type, str}, {default_value, Py_None}, {help, repository_url_help}});
    parser.method(add_argument, {token_long}, {{type, str}, {default_value, Py_None}, {help, token_help}});
    parser.method(add_argument, {username_long}, {{type, str}, {default_value, Py_None}, {help, username_help}});
    parser.method(add_argument, {password_long}, {{type, str}, {default_value, Py_None}, {help, password_help}});
    parser.method(add_argument, {dry_run_long}, {{action, store_true}, {help, dry_run_help}});
    // The explicit None replaces the False that store_true would give, so the result is True when
    // the flag is present and None when it is absent.
    parser.method(add_argument, {skip_existing_long},
                  {{default_value, Py_None}, {action, store_true}, {help, skip_existing_help}});
    parser.method(add_argument, {verbose_short, verbose_long}, {{action, store_true}, {help, verbose_help}});

    // Only None selects the program's own arguments; an empty list is parsed as given and yields
    // the defaults. Either branch gives an owning Ref.
    Ref arguments = argv_value == Py_None ? program_arguments() : Ref::borrow(argv_value);
    return parser.method(parse_args_method, {arguments});
}

}  // namespace cli
