"""What the scripts that drive the module in a fresh interpreter share
(fuzz_binding.py, leak_paths.py): the module, imported with its log records
going nowhere; a stand-in for its global `subprocess`; and a scratch working
directory with a package folder."""

import contextlib
import io
import logging
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

logging.getLogger().addHandler(logging.NullHandler())  # keeps basicConfig away: no output
import velmor.pkgrelay as pkgrelay  # noqa: E402


class StubSubprocess:
    """The module's `subprocess` in these runs: no process starts, and a run
    fails with CalledProcessError(fail_with) while that is set."""

    CalledProcessError = subprocess.CalledProcessError
    fail_with = 0

    @classmethod
    def run(cls, command, **kwargs):
        if cls.fail_with:
            raise subprocess.CalledProcessError(cls.fail_with, command)


@contextlib.contextmanager
def workspace(prefix):
    """A scratch working directory holding velmor_package/dist (one file)
    and empty/dist, with the stand-in in place and standard output and
    error captured; removed afterwards."""
    work = Path(tempfile.mkdtemp(prefix=prefix))
    try:
        (work / "velmor_package" / "dist").mkdir(parents=True)
        (work / "velmor_package" / "dist" / "demo-0.1.tar.gz").write_text("")
        (work / "empty" / "dist").mkdir(parents=True)
        os.chdir(work)
        pkgrelay.subprocess = StubSubprocess
        sys.stdout = sys.stderr = io.StringIO()
        yield work
    finally:
        sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
