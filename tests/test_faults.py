"""Faults on release day: children killed or interrupted, directories that
vanish, module globals replaced or removed, a sys.exit that returns, a dist
that cannot be listed. Each case runs in a fresh interpreter."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import FakeInterpreter, child_env, log_lines, main_child, run_python


@pytest.fixture
def fake(tmp_path):
    return FakeInterpreter(tmp_path)


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "root"
    (root / "velmor_package" / "dist").mkdir(parents=True)
    (root / "velmor_package" / "dist" / "demo-0.1.tar.gz").write_text("")
    return root


def fake_env(fake, **status):
    return {"FAKE_RECORD": str(fake.record), **{k: str(v) for k, v in status.items()}}


@pytest.mark.parametrize("tool, lines", [
    ("PIP", ["Failed to install twine with return code -9"]),
    ("TWINE", ["Uploading package to TestPyPI...", "Upload failed with return code -9"]),
])
def test_child_killed_by_a_signal(fake, project, tool, lines):
    outcome, logged, _ = main_child(
        f"import sys; sys.executable = {str(fake.path)!r}; report(run_main([]))", project,
        env=fake_env(fake, **{f"FAKE_STATUS_{tool}": -signal.SIGKILL}))
    assert outcome["exit"] == 1 and outcome["cwd_restored"]
    assert outcome["context"] == "CalledProcessError"
    messages = [message for _, message in logged]
    assert messages[-1 - len(lines):-1] == lines
    assert messages[-1].startswith("Process failed: Command '[") and messages[-1].endswith(
        "died with <Signals.SIGKILL: 9>.")


def test_keyboard_interrupt_while_waiting(fake, project):
    code = textwrap.dedent(f"""
        import os, sys
        import velmor.pkgrelay as m
        sys.executable = {str(fake.path)!r}
        start = os.getcwd()
        try:
            m.main([])
        except KeyboardInterrupt:
            print("interrupted; directory restored:", os.getcwd() == start)
    """)
    child = subprocess.Popen([sys.executable, "-c", code], cwd=project, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=child_env(fake_env(fake, FAKE_SLEEP=60)))
    try:
        deadline = time.monotonic() + 60
        while not fake.runs() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert fake.runs(), "the installer never started"
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert out.strip() == "interrupted; directory restored: True"
    assert "Process failed" not in err
    assert [message for _, message in log_lines(err)][-1] == "Installing/upgrading twine..."


def test_working_directory_removed_before_a_run(tmp_path):
    doomed = tmp_path / "doomed"
    doomed.mkdir()
    outcome, logged, _ = main_child(
        f"import os; os.chdir({str(doomed)!r}); os.rmdir({str(doomed)!r}); report(run_main([]))", tmp_path)
    assert outcome["exit"] == 1
    assert logged == [("ERROR", "Process failed: [Errno 2] No such file or directory")]


def test_starting_directory_removed_during_the_run(project):
    # The way back fails: its OSError takes the place of the run's outcome.
    outcome, logged, _ = main_child(
        f"""
        import shutil
        stub_children()
        pkgrelay.install_twine = lambda: shutil.rmtree({str(project)!r})
        report(run_main(["-d", "clean"]))
        """, project)
    assert outcome["exit"] == 1 and outcome["context"] == "FileNotFoundError"
    messages = [message for _, message in logged]
    assert messages[-1] == f"Process failed: [Errno 2] No such file or directory: {str(project)!r}"
    assert "Process completed successfully" not in messages and "Clean mode: skipping upload" in messages


def test_globals_removed_or_replaced_between_calls(fake, project):
    outcome, _, result = main_child(
        f"""
        import sys
        from pathlib import Path
        sys.executable = {str(fake.path)!r}
        package = Path("velmor_package")
        results = {{}}

        def attempt(label, call):
            try:
                call()
                results[label] = "returned"
            except Exception as error:
                results[label] = f"{{type(error).__name__}}: {{error}}"

        class Recorder:
            lines = []
            def info(self, message): self.lines.append(("info", message))
            def error(self, message, **kw): self.lines.append(("error", message))
            def debug(self, message): self.lines.append(("debug", message))

        logger = pkgrelay.logger
        del pkgrelay.logger
        attempt("install without logger", pkgrelay.install_twine)
        attempt("main without logger", lambda: pkgrelay.main([]))
        pkgrelay.logger = Recorder()
        attempt("install with a replaced logger", pkgrelay.install_twine)
        pkgrelay.logger = logger

        subprocess_module = pkgrelay.subprocess
        del pkgrelay.subprocess
        attempt("upload without subprocess", lambda: pkgrelay.upload_to_pypi(package, "production"))
        pkgrelay.subprocess = subprocess_module

        sys_module = pkgrelay.sys
        del pkgrelay.sys
        attempt("upload without sys", lambda: pkgrelay.upload_to_pypi(package, "production"))
        attempt("install without sys", pkgrelay.install_twine)
        attempt("failing main without sys", lambda: pkgrelay.main(["-n", "absent"]))
        pkgrelay.sys = sys_module

        report({{"results": results, "recorded": Recorder.lines}})
        """, project, env=fake_env(fake))
    results = outcome["results"]
    assert results == {
        "install without logger": "NameError: name 'logger' is not defined",
        "main without logger": "NameError: name 'logger' is not defined",
        "install with a replaced logger": "returned",
        "upload without subprocess": "NameError: name 'subprocess' is not defined",
        "upload without sys": "NameError: name 'sys' is not defined",
        "install without sys": "NameError: name 'sys' is not defined",
        "failing main without sys": "NameError: name 'sys' is not defined",
    }
    assert outcome["recorded"] == [["info", "Installing/upgrading twine..."],
                                   ["info", "Twine installed/upgraded successfully"]]
    # Only the run with the replaced logger started a child.
    assert len(fake.runs()) == 1
    assert os.path.samefile(fake.runs()[0]["cwd"], project)
    assert "Process failed: Package folder does not exist" in result.stderr


def test_sys_exit_that_returns(tmp_path):
    outcome, logged, _ = main_child(
        """
        import sys
        exits = []
        sys.exit = exits.append
        outcome = run_main([])
        outcome["exits"] = exits
        report(outcome)
        """, tmp_path)
    assert outcome["returned"] == "None" and outcome["exits"] == [1]
    assert logged[-1][1].startswith("Process failed: Package folder does not exist")


@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="root can list any folder")
def test_unreadable_dist(tmp_path):
    dist = tmp_path / "dist"
    dist.mkdir()
    (dist / "x.whl").write_text("")
    dist.chmod(0)
    try:
        result = run_python(
            f"""
            from pathlib import Path
            import velmor.pkgrelay as m
            try:
                m.upload_to_pypi(Path({str(tmp_path)!r}), "production")
            except PermissionError as error:
                print("PermissionError")
            """)
    finally:
        dist.chmod(0o755)
    assert result.stdout.strip() == "PermissionError"
