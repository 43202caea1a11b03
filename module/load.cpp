/*
 * Fills the module namespace in the order a Python module would run its statements: imports, path
 * settings, logging, functions, then the script check. Later steps read earlier results back from
 * the namespace, so the order matters. The whole body runs under one label, and a failing step
 * ends it with the names bound so far left in place.
 */
#include "module/load.hpp"

#include "module/functions.hpp"

namespace module {

namespace {

host::Label init_label{"init pkgrelay"};

PKGRELAY_TEXT os{"os"};
PKGRELAY_TEXT shutil{"shutil"};
PKGRELAY_TEXT sys{"sys"};
PKGRELAY_TEXT argparse{"argparse"};
PKGRELAY_TEXT logging{"logging"};
PKGRELAY_TEXT subprocess{"subprocess"};
PKGRELAY_TEXT pathlib{"pathlib"};
PKGRELAY_TEXT Path{"Path"};
PKGRELAY_TEXT typing{"typing"};
PKGRELAY_TEXT Optional{"Optional"};
PKGRELAY_TEXT List{"List"};
PKGRELAY_TEXT targetDirName{"targetDirName"};
PKGRELAY_TEXT currentWorkingDir{"currentWorkingDir"};
PKGRELAY_TEXT buildDirName{"buildDirName"};
PKGRELAY_TEXT buildDirPath{"buildDirPath"};
PKGRELAY_TEXT path_separator{"path_separator"};
PKGRELAY_TEXT previous_wd{"previous_wd"};
PKGRELAY_TEXT logger{"logger"};
PKGRELAY_TEXT test_table{"__test__"};
PKGRELAY_TEXT module_name{"__name__"};
PKGRELAY_TEXT main_module{"__main__"};
PKGRELAY_TEXT main_name{"main"};

PKGRELAY_TEXT getcwd{"getcwd"};
PKGRELAY_TEXT name{"name"};
PKGRELAY_TEXT nt{"nt"};
PKGRELAY_TEXT basicConfig{"basicConfig"};
PKGRELAY_TEXT INFO{"INFO"};
PKGRELAY_NAME level{"level"};
PKGRELAY_NAME format{"format"};
PKGRELAY_TEXT getLogger{"getLogger"};

PKGRELAY_TEXT velmor{"velmor"};
PKGRELAY_TEXT build_suffix{"_build"};
PKGRELAY_TEXT empty{""};
PKGRELAY_TEXT slash{"/"};
PKGRELAY_TEXT backslash{"\\"};
PKGRELAY_TEXT log_format{"%(asctime)s - %(levelname)s - %(message)s"};

host::Ref module_body(host::Frame&) {
    using namespace host;

    bind(os, import(os));
    bind(shutil, import(shutil));
    bind(sys, import(sys));
    bind(argparse, import(argparse));
    bind(logging, import(logging));
    bind(subprocess, import(subprocess));
    bind(Path, import_from(pathlib, Path));
    bind(Optional, import_from(typing, Optional));
    bind(List, import_from(typing, List));

    bind(targetDirName, velmor);
    bind(currentWorkingDir, global(os).method(getcwd));
    // Gives "velmor_build", read from the namespace value bound two steps earlier.
    bind(buildDirName, add(global(targetDirName), build_suffix));
    bind(buildDirPath, empty);
    bind(path_separator, slash);
    // os.name is "nt" on Windows, where the separator bound above is replaced.
    if (equals(global(os).attr(name), nt)) bind(path_separator, backslash);
    bind(previous_wd, global(os).method(getcwd));

    Ref basic_config = global(logging).attr(basicConfig);
    Ref info = global(logging).attr(INFO);
    // basicConfig does nothing when the root logger already has handlers, so a host program's own
    // logging setup wins.
    basic_config.call({}, {{level, info}, {format, log_format}});
    bind(logger, global(logging).attr(getLogger).call({global(module_name)}));

    // Must come before the script check, which looks up main in the namespace.
    module::bind_functions();

    // True only when the module is run as a script. An exception from main, SystemExit included,
    // ends the body here, before __test__ is bound.
    if (equals(global(module_name), main_module)) global(main_name).call();

    bind(test_table, Ref::check(PyDict_New()));
    return none();
}

}  // namespace

PyObject* run_module_body() noexcept { return host::run(init_label, module_body); }

}  // namespace module
