#include "cli/cli.hpp"

namespace cli {

namespace {

using host::Text;

Text argparse{"argparse"};
Text sys{"sys"};
Text ArgumentParser{"ArgumentParser"};
Text RawDescriptionHelpFormatter{"RawDescriptionHelpFormatter"};
Text add_argument{"add_argument"};
Text parse_args_method{"parse_args"};
Text argv{"argv"};

Text description{"description"};
Text formatter_class{"formatter_class"};
Text epilog{"epilog"};
Text type{"type"};
Text default_value{"default"};
Text choices{"choices"};
Text action{"action"};
Text help{"help"};

Text description_text{"Upload built Python package to PyPI"};

Text epilog_text{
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

Text name_short{"-n"};
Text name_long{"--name"};
Text output_short{"-o"};
Text output_long{"--output"};
Text destination_short{"-d"};
Text destination_long{"--destination"};
Text repository_url_short{"-r"};
Text repository_url_long{"--repository-url"};
Text token_long{"--token"};
Text username_long{"--username"};
Text password_long{"--password"};
Text dry_run_long{"--dry-run"};
Text skip_existing_long{"--skip-existing"};
Text verbose_short{"-v"};
Text verbose_long{"--verbose"};

Text default_name{"velmor"};
Text default_output{"package"};
Text test{"test"};
Text production{"production"};
Text clean{"clean"};
Text store_true{"store_true"};

Text name_help{"Project name (default: velmor)"};
Text output_help{"Package folder name (default: package)"};
Text destination_help{"Destination: test (TestPyPI), production (PyPI), or clean (no upload)"};
Text repository_url_help{"Custom repository URL (overrides destination)"};
Text token_help{"PyPI API token (or set TWINE_USERNAME and TWINE_PASSWORD env vars)"};
Text username_help{"PyPI username (or set TWINE_USERNAME env var)"};
Text password_help{"PyPI password (or set TWINE_PASSWORD env var)"};
Text dry_run_help{"Perform a dry run (validate but do not upload)"};
Text skip_existing_help{"Skip files that already exist on PyPI (default: True for production, False for test)"};
Text verbose_help{"Enable verbose output"};

// sys.argv[1:], which must be a list.
host::Ref program_arguments(host::Where where = host::Where::current()) {
    host::Ref all = host::global(sys, where).attr(argv, where);
    PyMappingMethods* mapping = Py_TYPE(all.get())->tp_as_mapping;
    if (mapping == nullptr || mapping->mp_subscript == nullptr) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(all.get())->tp_name);
        host::fail(where);
    }
    host::Ref one = host::Ref::check(PyLong_FromLong(1), where);
    host::Ref after_program = host::Ref::check(PySlice_New(one.get(), nullptr, nullptr), where);
    host::Ref tail = host::Ref::check(PyObject_GetItem(all.get(), after_program.get()), where);
    if (!PyList_CheckExact(tail.get())) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "list", Py_TYPE(tail.get())->tp_name);
        host::fail(where);
    }
    return tail;
}

}  // namespace

host::Ref parse_args(PyObject* argv_value) {
    using namespace host;
    PyObject* str = reinterpret_cast<PyObject*>(&PyUnicode_Type);

    Ref parser = global(argparse).attr(ArgumentParser).call({}, {
        {description, description_text},
        {formatter_class, global(argparse).attr(RawDescriptionHelpFormatter)},
        {epilog, epilog_text},
    });

    parser.method(add_argument, {name_short, name_long},
                  {{type, str}, {default_value, default_name}, {help, name_help}});
    parser.method(add_argument, {output_short, output_long},
                  {{type, str}, {default_value, default_output}, {help, output_help}});
    parser.method(add_argument, {destination_short, destination_long},
                  {{type, str}, {default_value, test}, {choices, list({test, production, clean})},
                   {help, destination_help}});
    parser.method(add_argument, {repository_url_short, repository_url_long},
                  {{type, str}, {default_value, Py_None}, {help, repository_url_help}});
    parser.method(add_argument, {token_long}, {{type, str}, {default_value, Py_None}, {help, token_help}});
    parser.method(add_argument, {username_long}, {{type, str}, {default_value, Py_None}, {help, username_help}});
    parser.method(add_argument, {password_long}, {{type, str}, {default_value, Py_None}, {help, password_help}});
    parser.method(add_argument, {dry_run_long}, {{action, store_true}, {help, dry_run_help}});
    parser.method(add_argument, {skip_existing_long},
                  {{default_value, Py_None}, {action, store_true}, {help, skip_existing_help}});
    parser.method(add_argument, {verbose_short, verbose_long}, {{action, store_true}, {help, verbose_help}});

    Ref arguments = argv_value == Py_None ? program_arguments() : Ref::borrow(argv_value);
    return parser.method(parse_args_method, {arguments});
}

}  // namespace cli
