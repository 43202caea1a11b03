"""Runs main() in a fresh interpreter and reports what happened.

The test passes the code to run; this module gives it stand-ins for the
module's children (recorded calls, with the working directory at each call)
and `report`, which prints the outcome as JSON on the last line of stdout.
Log lines go to stderr through the module's logging set-up.
"""

import json
import os
import subprocess

import velmor.pkgrelay as pkgrelay

calls = []


def recorder(name, raises=None):
    def record(*args, **kwargs):
        calls.append({"name": name, "args": [repr(a) for a in args], "kwargs": kwargs, "cwd": os.getcwd()})
        if raises is not None:
            raise raises

    return record


class RecordingSubprocess:
    CalledProcessError = subprocess.CalledProcessError

    @staticmethod
    def run(command, **kwargs):
        calls.append({"name": "run", "command": command, "cwd": os.getcwd()})


def stub_children(install_raises=None, upload_raises=None):
    pkgrelay.install_twine = recorder("install_twine", install_raises)
    pkgrelay.upload_to_pypi = recorder("upload_to_pypi", upload_raises)


def working_directory():
    try:
        return os.getcwd()
    except FileNotFoundError:
        return None


def run_main(*args, **kwargs):
    """main(*args, **kwargs): the outcome as a dict."""
    start = working_directory()
    outcome = {}
    try:
        outcome["returned"] = repr(pkgrelay.main(*args, **kwargs))
    except SystemExit as exit:
        outcome["exit"] = exit.code
        outcome["context"] = type(exit.__context__).__name__ if exit.__context__ is not None else None
        outcome["entries"] = entries(exit)
    except BaseException as error:
        outcome["raised"] = type(error).__name__
        outcome["message"] = str(error)
        outcome["entries"] = entries(error)
    outcome["calls"] = list(calls)
    outcome["cwd_restored"] = working_directory() == start
    calls.clear()
    return outcome


def entries(error):
    import traceback

    return [e.name for e in traceback.extract_tb(error.__traceback__) if e.filename == "velmor/pkgrelay"]


def report(*outcomes):
    print(json.dumps(outcomes if len(outcomes) != 1 else outcomes[0]))
