"""Leaks: every path of the four functions, many times over, leaves the
interpreter's allocated block count flat (tests/leak_paths.py); and
valgrind's memcheck finds no invalid access when those paths run."""

import json
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import SANITIZED, TESTS, child_env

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


@pytest.mark.skipif(SANITIZED, reason="valgrind does not run beside AddressSanitizer; the plain run covers it")
@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind is not installed")
def test_valgrind_finds_no_invalid_access(tmp_path):
    # Every path of leak_paths.py, a few calls each, under memcheck.
    result = subprocess.run(
        ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=no", "--num-callers=30",
         sys.executable, str(TESTS / "leak_paths.py"), "3"],
        capture_output=True, text=True, timeout=1800, env=child_env(PYTHONMALLOC="malloc"), cwd=tmp_path)
    assert result.returncode == 0, result.stderr[-6000:]
    assert len(json.loads(result.stdout)) > 10
    assert "ERROR SUMMARY: 0 errors" in result.stderr, result.stderr[-6000:]
