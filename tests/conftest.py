"""Shared helpers of the test suite.

The module is imported from PKGRELAY_PACKAGE_ROOT (the sanitized run points
it at its own build) or else from the checkout. Cases that change
process-wide state (working directory, logging set-up, sys.modules, the
one-load-per-process rule) run in a fresh child interpreter through
`run_python`.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import types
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


LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - (DEBUG|INFO|WARNING|ERROR) - (.*)$")


def log_lines(stderr):
    """The (level, message) pairs of the module's log lines in `stderr`."""
    return [m.groups() for m in map(LOG_LINE.match, stderr.splitlines()) if m]


def main_child(code, cwd, env=None):
    """Runs `code` after `from main_child import *` (tests/main_child.py) in
    a fresh interpreter; returns the reported outcome, the log lines and the
    whole CompletedProcess."""
    result = run_python("from main_child import *\n" + textwrap.dedent(code), cwd=cwd, env=env)
    assert result.stdout, f"no report:\n{result.stderr}"
    outcome = json.loads(result.stdout.splitlines()[-1])
    return outcome, log_lines(result.stderr), result


def check_python(code, *args, **kwargs):
    """Like run_python, but the child must succeed; returns its stdout."""
    result = run_python(code, *args, **kwargs)
    assert result.returncode == 0, f"child failed ({result.returncode}):\n{result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.fixture(scope="session")
def pkgrelay():
    import velmor.pkgrelay

    return velmor.pkgrelay


# --- Sample packages and stand-ins for the child processes ---------------------

DEBIAN_PYTHON = "/usr/bin/python3"


def tool_env(extra=None):
    """The environment for tools that are not under test: no sanitizer."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    env.update(extra or {})
    return env


def build_sample(source, destination):
    """Copies a sample project and builds its dist with `python3 -m build`."""
    shutil.copytree(source, destination, ignore=shutil.ignore_patterns("dist", "build", "*.egg-info"))
    subprocess.run([DEBIAN_PYTHON, "-m", "build", "--no-isolation", str(destination)], check=True,
                   capture_output=True, env=tool_env(), timeout=300)
    return destination


@pytest.fixture(scope="session")
def sample_packages(tmp_path_factory):
    """Built sample packages: `good` has a proper README, `broken` an
    reStructuredText long description that does not render."""
    root = tmp_path_factory.mktemp("samples")
    return types.SimpleNamespace(
        good=build_sample(ROOT / "examples" / "demo_package", root / "demo_package"),
        broken=build_sample(TESTS / "samples" / "broken_rst", root / "broken_package"),
    )


FAKE_INTERPRETER = """\
#!{python}
# Stands in for the interpreter in child runs: records its arguments,
# working directory and TWINE_ variables, waits FAKE_SLEEP seconds, then
# ends with FAKE_STATUS_PIP or FAKE_STATUS_TWINE (by the module it was asked
# to run), else FAKE_STATUS; a negative status: killed by that signal.
import json, os, signal, sys, time
with open(os.environ["FAKE_RECORD"], "a") as record:
    record.write(json.dumps({{
        "argv": sys.argv[1:], "cwd": os.getcwd(),
        "env": {{k: v for k, v in os.environ.items() if k.startswith("TWINE_")}},
    }}) + "\\n")
time.sleep(float(os.environ.get("FAKE_SLEEP", "0")))
tool = sys.argv[2].upper() if len(sys.argv) > 2 else ""
status = int(os.environ.get("FAKE_STATUS_" + tool, os.environ.get("FAKE_STATUS", "0")))
if status < 0:
    os.kill(os.getpid(), -status)
sys.exit(status)
"""


class FakeInterpreter:
    def __init__(self, folder):
        self.path = folder / "fake-python"
        self.record = folder / "fake-record.jsonl"
        self.path.write_text(FAKE_INTERPRETER.format(python=sys.executable))
        self.path.chmod(0o755)

    def runs(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]


@pytest.fixture
def fake_interpreter(tmp_path, monkeypatch):
    """sys.executable replaced by a recording script; FAKE_STATUS sets its exit."""
    fake = FakeInterpreter(tmp_path)
    monkeypatch.setattr(sys, "executable", str(fake.path))
    monkeypatch.setenv("FAKE_RECORD", str(fake.record))
    monkeypatch.delenv("FAKE_STATUS", raising=False)
    for name in ("TWINE_USERNAME", "TWINE_PASSWORD", "TWINE_TOKEN"):
        monkeypatch.delenv(name, raising=False)
    return fake


class RecordingSubprocess:
    """Stands in for the module global `subprocess`: records each run."""

    CalledProcessError = subprocess.CalledProcessError

    def __init__(self, status=0):
        self.status = status
        self.calls = []

    def run(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.status:
            raise subprocess.CalledProcessError(self.status, args[0])


def messages(caplog, level=None):
    """The module's log lines, optionally of one level."""
    return [r.getMessage() for r in caplog.records
            if r.name == "velmor.pkgrelay" and (level is None or r.levelname == level)]
