"""Shared helpers of the test suite.

The module is imported from PKGRELAY_PACKAGE_ROOT (the sanitized run points
it at its own build) or else from the checkout. Cases that change
process-wide state (working directory, logging set-up, sys.modules, the
one-load-per-process rule) run in a fresh child interpreter through
`run_python`.
"""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PACKAGE_ROOT = Path(os.environ.get("PKGRELAY_PACKAGE_ROOT", ROOT))
SANITIZED = bool(os.environ.get("PKGRELAY_SANITIZED"))
TESTS = Path(__file__).resolve().parent

sys.path.insert(0, str(PACKAGE_ROOT))


def extension_path():
    """The built extension module that the tests run against."""
    [path] = (PACKAGE_ROOT / "velmor").glob("pkgrelay.cpython-312*.so")
    return path


def child_env(extra=None, **more):
    """The environment of a child interpreter: ours, plus the package root."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(PACKAGE_ROOT), str(TESTS)])
    # Never the working directory on sys.path: the module under test comes
    # from PACKAGE_ROOT only.
    env["PYTHONSAFEPATH"] = "1"
    env.update(extra or {})
    env.update(more)
    return env


def run_python(code, *args, cwd=None, env=None, timeout=120, executable=None, input=None):
    """Runs `code` in a fresh interpreter; returns the CompletedProcess."""
    return subprocess.run(
        [executable or sys.executable, "-c", textwrap.dedent(code), *args],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=child_env(env),
        timeout=timeout,
        input=input,
    )


def check_python(code, *args, **kwargs):
    """Like run_python, but the child must succeed; returns its stdout."""
    result = run_python(code, *args, **kwargs)
    assert result.returncode == 0, f"child failed ({result.returncode}):\n{result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.fixture(scope="session")
def pkgrelay():
    import velmor.pkgrelay

    return velmor.pkgrelay
