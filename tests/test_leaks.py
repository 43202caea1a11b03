"""Leaks: every path of the four functions, many times over, leaves the
interpreter's allocated block count flat (tests/leak_paths.py); and
valgrind's memcheck finds no invalid access in a short run."""

import json
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import PACKAGE_ROOT, SANITIZED, TESTS, child_env, run_python

CALLS = 5_000 if SANITIZED else 20_000
BOUND = 16  # blocks; a leak of one object per call would show as thousands


def leak_run(paths):
    # pymalloc counts blocks; the sanitized run's PYTHONMALLOC=malloc does not.
    result = subprocess.run([sys.executable, str(TESTS / "leak_paths.py"), str(CALLS), *paths],
                            capture_output=True, text=True, timeout=1800,
                            env=child_env(PYTHONMALLOC="pymalloc"))
    assert result.returncode == 0, result.stderr[-3000:]
    return json.loads(result.stdout)


def test_every_path_leaves_allocations_flat():
    listing = subprocess.run([sys.executable, str(TESTS / "leak_paths.py"), "--list"], capture_output=True,
                             text=True, env=child_env(), check=True)
    paths = json.loads(listing.stdout)
    groups = [paths[0::2], paths[1::2]]
    with ThreadPoolExecutor(len(groups)) as pool:
        growth = {}
        for part in pool.map(leak_run, groups):
            growth.update(part)
    assert set(growth) == set(paths)
    grown = {path: blocks for path, blocks in growth.items() if not isinstance(blocks, int) or blocks > BOUND}
    assert not grown, f"after {CALLS} calls each: {grown}"


VALGRIND_SCRIPT = """
import io, logging, subprocess, sys, tempfile, os
from pathlib import Path
logging.getLogger().addHandler(logging.NullHandler())
import velmor.pkgrelay as m

class Stub:
    CalledProcessError = subprocess.CalledProcessError
    fail = 0
    @classmethod
    def run(cls, command, **kwargs):
        if cls.fail:
            raise subprocess.CalledProcessError(cls.fail, command)

m.subprocess = Stub
work = Path(tempfile.mkdtemp())
(work / "velmor_package" / "dist").mkdir(parents=True)
(work / "velmor_package" / "dist" / "x.whl").write_text("")
os.chdir(work)
sys.stdout = sys.stderr = io.StringIO()

def attempt(call):
    try:
        call()
    except (TypeError, FileNotFoundError, subprocess.CalledProcessError, SystemExit, ZeroDivisionError):
        pass

class Explodes:
    def __bool__(self):
        raise ZeroDivisionError

for _ in range(3):
    for call in (lambda: m.parse_args([], []), lambda: m.upload_to_pypi(1), lambda: m.main(args=1),
                 lambda: m.install_twine(1), lambda: m.upload_to_pypi(1, "t", skip_existing=1),
                 lambda: m.upload_to_pypi(1, type("S", (str,), {})("t")), lambda: m.parse_args(**{1: 1}),
                 lambda: m.upload_to_pypi(1, "t", dry_run=Explodes()),
                 lambda: m.parse_args(["-v"]), lambda: m.parse_args(["-d", "x"]), m.install_twine,
                 lambda: m.upload_to_pypi(work / "velmor_package", "test", token="t", dry_run=True),
                 lambda: m.upload_to_pypi(work / "velmor_package", "production", repository_url="https://u:p@h/"),
                 lambda: m.upload_to_pypi(work, "test"), lambda: m.main(["-d", "clean"]),
                 lambda: m.main(["-d", "production", "-v"]), lambda: m.main(["-n", "absent"]),
                 lambda: m.main(["-n", "a.b"])):
        attempt(call)
    Stub.fail = 1
    attempt(m.install_twine)
    attempt(lambda: m.main([]))
    Stub.fail = 0
sys.__stdout__.write("done\\n")
"""


@pytest.mark.skipif(SANITIZED, reason="valgrind does not run beside AddressSanitizer; the plain run covers it")
@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind is not installed")
def test_valgrind_finds_no_invalid_access(tmp_path):
    result = subprocess.run(
        ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=no", "--track-origins=no",
         "--num-callers=30", sys.executable, "-c", VALGRIND_SCRIPT],
        capture_output=True, text=True, timeout=1800, env=child_env(PYTHONMALLOC="malloc"), cwd=tmp_path)
    assert result.stdout.strip() == "done", result.stderr[-3000:]
    assert "ERROR SUMMARY: 0 errors" in result.stderr, result.stderr[-6000:]
