"""Loading the module: create and execute steps, the module body, one load
per process. Every case runs in a fresh interpreter."""

import json
import shutil

import pytest

from conftest import check_python, extension_path, run_python


def test_namespace_after_load_holds_the_globals_in_order(tmp_path):
    out = check_python(
        """
        import json, os, sys
        import velmor.pkgrelay as m
        names = [n for n in vars(m) if n not in ("__spec__",)]
        print(json.dumps({
            "names": names,
            "cwd": m.currentWorkingDir, "previous": m.previous_wd, "real_cwd": os.getcwd(),
            "target": m.targetDirName, "build": m.buildDirName, "build_path": m.buildDirPath,
            "separator": m.path_separator, "doc": m.__doc__, "test": m.__test__,
            "builtins_is_module": m.__builtins__ is __import__("builtins"),
            "modules": all(getattr(m, n) is sys.modules[n] for n in
                           ("os", "shutil", "sys", "argparse", "logging", "subprocess")),
            "typing": m.Optional is __import__("typing").Optional and m.List is __import__("typing").List,
            "path": m.Path is __import__("pathlib").Path,
            "logger": m.logger.name, "logger_level": m.logger.level, "logger_handlers": len(m.logger.handlers),
            "registered": sys.modules["pkgrelay"] is m,
            "file": m.__file__ == m.__spec__.origin, "package": m.__package__,
            "has_path": hasattr(m, "__path__"),
        }))
        """,
        cwd=tmp_path,
    )
    seen = json.loads(out)
    assert seen["names"] == [
        "__name__", "__doc__", "__package__", "__loader__", "__file__", "__builtins__",
        "os", "shutil", "sys", "argparse", "logging", "subprocess", "Path", "Optional", "List",
        "targetDirName", "currentWorkingDir", "buildDirName", "buildDirPath", "path_separator",
        "previous_wd", "logger", "parse_args", "install_twine", "upload_to_pypi", "main", "__test__",
    ]
    assert seen["cwd"] == seen["previous"] == seen["real_cwd"] == str(tmp_path)
    assert (seen["target"], seen["build"], seen["build_path"], seen["separator"]) == (
        "velmor", "velmor_build", "", "/")
    assert seen["doc"] is None and seen["test"] == {}
    assert seen["builtins_is_module"] and seen["modules"] and seen["typing"] and seen["path"]
    assert (seen["logger"], seen["logger_level"], seen["logger_handlers"]) == ("velmor.pkgrelay", 0, 0)
    assert seen["registered"] and seen["file"] and seen["package"] == "velmor" and not seen["has_path"]


def test_one_load_per_process(tmp_path):
    other = tmp_path / "elsewhere"
    other.mkdir()
    out = check_python(
        f"""
        import logging, os, sys, importlib
        calls = []
        original = logging.basicConfig
        logging.basicConfig = lambda **kw: (calls.append(sorted(kw)), original(**kw))[1]
        import velmor.pkgrelay as first
        import pkgrelay
        assert pkgrelay is first
        del sys.modules["velmor.pkgrelay"]
        os.chdir({str(other)!r})
        again = importlib.import_module("velmor.pkgrelay")
        assert again is first, "a new module object"
        reloaded = importlib.reload(first)
        assert reloaded is first
        print(calls, first.currentWorkingDir, first.logger is logging.getLogger("velmor.pkgrelay"))
        """,
        cwd=tmp_path,
    )
    assert out.split() == ["[['format',", "'level']]", str(tmp_path), "True"]


def test_execute_step_refuses_a_second_module_object():
    out = check_python(
        f"""
        import ctypes, sys
        import velmor.pkgrelay as live
        definition = ctypes.PyDLL({str(extension_path())!r}).PyInit_pkgrelay
        definition.restype = ctypes.c_void_p
        exec_def = ctypes.pythonapi.PyModule_ExecDef
        exec_def.argtypes, exec_def.restype = [ctypes.py_object, ctypes.c_void_p], ctypes.c_int
        # A module object that the create step did not hand out: the
        # execute step must refuse it and leave the live module alone.
        other = type(sys)("pkgrelay")
        try:
            exec_def(other, definition())
        except RuntimeError as error:
            print(error)
        print(sys.modules["pkgrelay"] is live, sorted(vars(other)))
        exec_def(live, definition())
        print("live module: nothing to do")
        """
    )
    assert out.splitlines() == [
        "Module 'pkgrelay' has already been imported. Re-initialisation is not supported.",
        "True ['__doc__', '__loader__', '__name__', '__package__', '__spec__']",
        "live module: nothing to do",
    ]


@pytest.mark.parametrize("first_load_fails", [False, True])
def test_second_interpreter_is_refused(first_load_fails):
    out = check_python(
        f"""
        import sys, _xxsubinterpreters as interpreters
        if {first_load_fails}:
            sys.modules["argparse"] = None
            try:
                import velmor.pkgrelay
            except ImportError:
                print("first load failed")
            del sys.modules["argparse"]
        else:
            import velmor.pkgrelay
        sub = interpreters.create(isolated=False)
        try:
            interpreters.run_string(sub, "import velmor.pkgrelay")
        except interpreters.RunFailedError as error:
            print(error)
        """
    )
    lines = out.splitlines()
    assert lines[-1].endswith("ImportError'>: Interpreter change detected - this module can only be loaded into one "
                         "interpreter per process.")
    assert (lines[0] == "first load failed") == first_load_fails


def test_root_logger_with_handlers_is_left_alone():
    out = check_python(
        """
        import logging, io
        root = logging.getLogger()
        mine = logging.StreamHandler(io.StringIO())
        root.addHandler(mine)
        root.setLevel(logging.WARNING)
        import velmor.pkgrelay
        print(root.handlers == [mine], root.level == logging.WARNING)
        """
    )
    assert out.split() == ["True", "True"]


def test_root_logger_is_configured_when_bare():
    result = run_python(
        """
        import logging
        import velmor.pkgrelay as m
        root = logging.getLogger()
        print(root.level == logging.INFO, [type(h).__name__ for h in root.handlers])
        m.logger.info("hello %s 100%")
        m.logger.debug("not shown")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "['StreamHandler']"]
    [line] = result.stderr.splitlines()
    assert line.endswith(" - INFO - hello %s 100%")
    assert len(line.split(" - ")[0]) == len("2026-01-01 00:00:00,000")


def test_path_separator_on_windows_names():
    out = check_python(
        """
        import os, shutil, sys, argparse, logging, subprocess, pathlib, typing
        os.name = "nt"
        import velmor.pkgrelay as m
        print(repr(m.path_separator), m.buildDirName)
        """
    )
    assert out.split() == ["'\\\\'", "velmor_build"]


@pytest.mark.parametrize(
    "sabotage, exception, message",
    [
        ('sys.modules["subprocess"] = None', "ModuleNotFoundError",
         "import of subprocess halted; None in sys.modules"),
        ("import pathlib; del pathlib.Path", "ImportError", "cannot import name Path"),
        ("import typing; del typing.List", "ImportError", "cannot import name List"),
        ("import os; os.getcwd = None", "TypeError", "'NoneType' object is not callable"),
        ("import logging; del logging.INFO", "AttributeError", "module 'logging' has no attribute 'INFO'"),
    ],
)
def test_failing_load_statement_carries_the_init_entry(sabotage, exception, message):
    out = check_python(
        f"""
        import sys, traceback
        {sabotage}
        try:
            import velmor.pkgrelay
        except BaseException as error:
            entries = traceback.extract_tb(error.__traceback__)
            ours = [(e.filename, e.name) for e in entries if e.filename == "velmor/pkgrelay"]
            print(type(error).__name__)
            print(error)
            print(ours)
            print([e.lineno > 0 for e in entries if e.filename == "velmor/pkgrelay"])
        """
    )
    lines = out.splitlines()
    assert lines[:3] == [exception, message, "[('velmor/pkgrelay', 'init pkgrelay')]"]
    assert lines[3] == "[True]"


def test_failed_load_is_abandoned_and_the_next_import_starts_afresh():
    out = check_python(
        """
        import sys, shutil
        sys.modules["shutil"], saved = None, shutil
        try:
            import velmor.pkgrelay
        except ImportError:
            pass
        abandoned = sys.modules["pkgrelay"]
        print(sorted(n for n in vars(abandoned) if not n.startswith("__")))
        sys.modules["shutil"] = saved
        import velmor.pkgrelay as m
        print(m is not abandoned, sys.modules["pkgrelay"] is abandoned, callable(m.main))
        """
    )
    assert out.splitlines() == ["['os']", "True True True"]


def test_working_directory_gone_before_load(tmp_path):
    doomed = tmp_path / "doomed"
    doomed.mkdir()
    out = check_python(
        f"""
        import os, traceback, shutil, sys, argparse, logging, subprocess, pathlib, typing
        os.chdir({str(doomed)!r})
        os.rmdir({str(doomed)!r})
        try:
            import velmor.pkgrelay
        except FileNotFoundError as error:
            print([e.name for e in traceback.extract_tb(error.__traceback__) if e.filename == "velmor/pkgrelay"])
        """,
        cwd=tmp_path,
    )
    assert out.strip() == "['init pkgrelay']"


def test_existing_pkgrelay_key_is_left_in_place():
    out = check_python(
        """
        import sys
        sys.modules["pkgrelay"] = "taken"
        import velmor.pkgrelay
        print(sys.modules["pkgrelay"])
        """
    )
    assert out.strip() == "taken"


def test_module_created_as_main_runs_main_during_its_execute_step(tmp_path):
    out = check_python(
        f"""
        import ctypes, importlib.machinery, sys, traceback
        path = {str(extension_path())!r}
        definition = ctypes.PyDLL(path).PyInit_pkgrelay
        definition.restype = ctypes.c_void_p
        from_def = ctypes.pythonapi.PyModule_FromDefAndSpec2
        from_def.argtypes, from_def.restype = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int], ctypes.py_object
        exec_def = ctypes.pythonapi.PyModule_ExecDef
        exec_def.argtypes, exec_def.restype = [ctypes.py_object, ctypes.c_void_p], ctypes.c_int
        spec = importlib.machinery.ModuleSpec("__main__", None, origin=path)
        d = definition()
        module = from_def(d, spec, 1013)
        try:
            exec_def(module, d)
        except BaseException as error:
            print(type(error).__name__, getattr(error, "code", None))
            print([e.name for e in traceback.extract_tb(error.__traceback__) if e.filename == "velmor/pkgrelay"])
        print(module.__name__, module.logger.name, sys.modules["pkgrelay"] is module)
        """,
        cwd=tmp_path,
    )
    lines = out.splitlines()
    assert lines[0] == "SystemExit 1"
    assert lines[1] == "['init pkgrelay', 'pkgrelay.main']"
    assert lines[2] == "__main__ __main__ True"


def test_version_warning_under_another_interpreter(tmp_path):
    python313 = sorted(__import__("glob").glob(
        __import__("os").path.expanduser("~/.pyenv/versions/3.13*/bin/python3.13")))
    if not python313 and not shutil.which("python3.13"):
        pytest.skip("no Python 3.13 on this machine")
    executable = python313[-1] if python313 else shutil.which("python3.13")
    shutil.copy(extension_path(), tmp_path / "pkgrelay.so")
    result = run_python(
        """
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import pkgrelay
        for w in caught:
            print(w.category.__name__, w.message)
        print(callable(pkgrelay.upload_to_pypi))
        """,
        cwd=tmp_path,
        executable=executable,
        env={"PYTHONPATH": str(tmp_path)},
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "RuntimeWarning compile time Python version 3.12 of module 'pkgrelay' does not match runtime version 3.13",
        "True",
    ]


def test_no_version_warning_under_312():
    out = check_python(
        """
        import warnings
        warnings.simplefilter("error")
        import velmor.pkgrelay
        print("loaded")
        """
    )
    assert out.strip() == "loaded"
