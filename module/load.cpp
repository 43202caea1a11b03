#include "module/load.hpp"

#include "module/functions.hpp"

namespace module {

namespace {

using host::Text;

host::Label init_label{"init pkgrelay"};

Text os{"os"};
Text shutil{"shutil"};
Text sys{"sys"};
Text argparse{"argparse"};
Text logging{"logging"};
Text subprocess{"subprocess"};
Text pathlib{"pathlib"};
Text Path{"Path"};
Text typing{"typing"};
Text Optional{"Optional"};
Text List{"List"};
Text targetDirName{"targetDirName"};
Text currentWorkingDir{"currentWorkingDir"};
Text buildDirName{"buildDirName"};
Text buildDirPath{"buildDirPath"};
Text path_separator{"path_separator"};
Text previous_wd{"previous_wd"};
Text logger{"logger"};
Text test_table{"__test__"};
Text module_name{"__name__"};
Text main_module{"__main__"};
Text main_name{"main"};

Text getcwd{"getcwd"};
Text name{"name"};
Text nt{"nt"};
Text basicConfig{"basicConfig"};
Text INFO{"INFO"};
Text level{"level"};
Text format{"format"};
Text getLogger{"getLogger"};

Text velmor{"velmor"};
Text build_suffix{"_build"};
Text empty{""};
Text slash{"/"};
Text backslash{"\\"};
Text log_format{"%(asctime)s - %(levelname)s - %(message)s"};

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
    bind(buildDirName, add(global(targetDirName), build_suffix));
    bind(buildDirPath, empty);
    bind(path_separator, slash);
    if (equals(global(os).attr(name), nt)) bind(path_separator, backslash);
    bind(previous_wd, global(os).method(getcwd));

    Ref basic_config = global(logging).attr(basicConfig);
    Ref info = global(logging).attr(INFO);
    basic_config.call({}, {{level, info}, {format, log_format}});
    bind(logger, global(logging).attr(getLogger).call({global(module_name)}));

    module::bind_functions();

    if (equals(global(module_name), main_module)) global(main_name).call();

    bind(test_table, Ref::check(PyDict_New()));
    return none();
}

}  // namespace

PyObject* run_module_body() noexcept { return host::run(init_label, module_body); }

}  // namespace module
