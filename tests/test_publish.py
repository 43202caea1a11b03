"""install_twine and upload_to_pypi: the child command lines, the log lines,
the dist tests, the credentials in the child's environment and the
handling of a failed child."""

import logging
import os
import signal
import subprocess
import sys
import traceback
import warnings
from pathlib import Path

import pytest

from conftest import RecordingSubprocess, messages

TESTPYPI = "https://test.pypi.org/legacy/"
CUSTOM = "https://upload.example.org/legacy/"


@pytest.fixture
def package(tmp_path):
    folder = tmp_path / "demo_package"
    (folder / "dist").mkdir(parents=True)
    (folder / "dist" / "demo-0.1.tar.gz").write_text("sdist")
    return folder


@pytest.fixture
def recorder(pkgrelay, monkeypatch, caplog):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")
    stand_in = RecordingSubprocess()
    monkeypatch.setattr(pkgrelay, "subprocess", stand_in)
    return stand_in


def our_entries(error):
    return [e.name for e in traceback.extract_tb(error.__traceback__) if e.filename == "velmor/pkgrelay"]


# --- install_twine --------------------------------------------------------------

def test_install_command_and_lines(pkgrelay, recorder, caplog):
    assert pkgrelay.install_twine() is None
    assert pkgrelay.install_twine() is None
    in_venv = sys.prefix != sys.base_prefix
    command = [sys.executable, "-m", "pip", "install"] + ([] if in_venv else ["--user"]) + ["--upgrade", "twine"]
    assert recorder.calls == [((command,), {"check": True})] * 2
    assert messages(caplog) == ["Installing/upgrading twine...", "Twine installed/upgraded successfully"] * 2


@pytest.mark.parametrize("in_venv", [True, False])
def test_install_keeps_user_only_outside_a_virtual_environment(pkgrelay, recorder, monkeypatch, in_venv):
    monkeypatch.setattr(sys, "prefix", "/venv" if in_venv else sys.base_prefix)
    pkgrelay.install_twine()
    [((command,), _)] = recorder.calls
    expected = ["-m", "pip", "install", "--upgrade", "twine"]
    if not in_venv:
        expected.insert(3, "--user")
    assert command[1:] == expected


@pytest.mark.parametrize("status", [1, 2, -9])
def test_install_failure_is_logged_and_raised_again(pkgrelay, fake_interpreter, monkeypatch, caplog, status):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")
    monkeypatch.setenv("FAKE_STATUS", str(status))
    with pytest.raises(subprocess.CalledProcessError) as caught:
        pkgrelay.install_twine()
    shown = -signal.SIGKILL if status == -9 else status
    assert caught.value.returncode == shown
    assert messages(caplog) == ["Installing/upgrading twine...", f"Failed to install twine with return code {shown}"]
    # One entry for the failing run, one for raising it again.
    assert our_entries(caught.value) == ["pkgrelay.install_twine"] * 2
    [run] = fake_interpreter.runs()
    assert run["argv"][:3] == ["-m", "pip", "install"] and run["cwd"] == os.getcwd()


def test_install_start_failure_passes_without_error_line(pkgrelay, monkeypatch, caplog, tmp_path):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")
    monkeypatch.setattr(sys, "executable", str(tmp_path / "no-such-python"))
    with pytest.raises(FileNotFoundError):
        pkgrelay.install_twine()
    assert messages(caplog) == ["Installing/upgrading twine..."]


def test_install_other_errors_pass_unchanged(pkgrelay, monkeypatch, caplog):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")

    class Interrupting(RecordingSubprocess):
        def run(self, *args, **kwargs):
            raise KeyboardInterrupt

    monkeypatch.setattr(pkgrelay, "subprocess", Interrupting())
    with pytest.raises(KeyboardInterrupt) as caught:
        pkgrelay.install_twine()
    assert messages(caplog) == ["Installing/upgrading twine..."]
    assert our_entries(caught.value) == ["pkgrelay.install_twine"]


# --- upload_to_pypi: command lines ------------------------------------------------

UPLOAD_CASES = [
    # (keyword arguments, command after "-m twine", info lines before the outcome)
    (dict(destination="production"), ["upload", "--skip-existing", "dist/*"], ["Uploading package to PyPI..."]),
    (dict(destination="test"), ["upload", "--repository-url", TESTPYPI, "dist/*"],
     ["Uploading package to TestPyPI..."]),
    (dict(destination="test", skip_existing=True), ["upload", "--repository-url", TESTPYPI, "--skip-existing",
                                                    "dist/*"], ["Uploading package to TestPyPI..."]),
    (dict(destination="production", skip_existing=False), ["upload", "dist/*"], ["Uploading package to PyPI..."]),
    (dict(destination="production", repository_url=CUSTOM),
     ["upload", "--repository-url", CUSTOM, "--skip-existing", "dist/*"], [f"Uploading to custom repository: {CUSTOM}"]),
    (dict(destination="test", repository_url=CUSTOM), ["upload", "--repository-url", CUSTOM, "dist/*"],
     [f"Uploading to custom repository: {CUSTOM}"]),
    (dict(destination="clean", repository_url=CUSTOM), ["upload", "--repository-url", CUSTOM, "dist/*"],
     [f"Uploading to custom repository: {CUSTOM}"]),
    (dict(destination="test", repository_url=""), ["upload", "--repository-url", TESTPYPI, "dist/*"],
     ["Uploading package to TestPyPI..."]),
    (dict(destination="test", verbose=True), ["upload", "--repository-url", TESTPYPI, "dist/*"],
     ["Uploading package to TestPyPI..."]),
    # A dry run checks the same files instead of uploading them.
    (dict(destination="test", skip_existing=True, dry_run=True), ["check", "dist/*"],
     ["Uploading package to TestPyPI...", "DRY RUN MODE: Will validate but not upload"]),
    (dict(destination="production", skip_existing=False, dry_run=True), ["check", "dist/*"],
     ["Uploading package to PyPI...", "DRY RUN MODE: Will validate but not upload"]),
    (dict(destination="production", repository_url=CUSTOM, dry_run="yes"), ["check", "dist/*"],
     [f"Uploading to custom repository: {CUSTOM}", "DRY RUN MODE: Will validate but not upload"]),
    (dict(destination="test", dry_run=[]), ["upload", "--repository-url", TESTPYPI, "dist/*"],
     ["Uploading package to TestPyPI..."]),
    (dict(destination="test", dry_run=0, verbose="loud"), ["upload", "--repository-url", TESTPYPI, "dist/*"],
     ["Uploading package to TestPyPI..."]),
]


@pytest.mark.parametrize("keywords, tail, lines", UPLOAD_CASES)
def test_upload_command(pkgrelay, recorder, caplog, package, keywords, tail, lines):
    keywords = dict(keywords)
    destination = keywords.pop("destination")
    assert pkgrelay.upload_to_pypi(package, destination, **keywords) is None
    [(args, kwargs)] = recorder.calls
    assert args == ([sys.executable, "-m", "twine", *tail],)
    assert list(kwargs) == ["check", "cwd", "env"]
    assert kwargs["check"] is True and kwargs["cwd"] == str(package)
    assert type(kwargs["env"]) is dict and kwargs["env"] is not os.environ
    outcome = "Dry run completed successfully - package is valid" if "check" in tail else \
        "Upload completed successfully"
    assert messages(caplog) == lines + [outcome]


@pytest.mark.parametrize("destination", ["Test", " test", "production ", "PRODUCTION", "clean", ""])
def test_no_target_skips_the_upload(pkgrelay, recorder, caplog, package, destination):
    result = pkgrelay.upload_to_pypi(package, destination, token="pypi-tok", dry_run=True)
    assert result is None and recorder.calls == []
    assert messages(caplog) == ["No upload destination specified, skipping upload"]


def test_defaults_are_fixed_at_load(pkgrelay, recorder, package):
    original = pkgrelay.upload_to_pypi.__defaults__
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        pkgrelay.upload_to_pypi.__defaults__ = (None, None, None, None, True, True, True)
    try:
        pkgrelay.upload_to_pypi(package, "production")
    finally:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            pkgrelay.upload_to_pypi.__defaults__ = original
    [((command,), _)] = recorder.calls
    assert command[3:] == ["upload", "--skip-existing", "dist/*"]


def test_all_nine_parameters_as_keywords_in_any_order(pkgrelay, recorder, package):
    pkgrelay.upload_to_pypi(verbose=False, skip_existing=False, dry_run=False, password=None, username=None,
                            token=None, repository_url=None, destination="production", package_dir=package)
    [((command,), _)] = recorder.calls
    assert command[3:] == ["upload", "dist/*"]


# --- upload_to_pypi: the dist folder ---------------------------------------------------

@pytest.mark.parametrize("destination", ["test", "nowhere"])
def test_missing_or_empty_dist_comes_before_the_target(pkgrelay, recorder, caplog, tmp_path, destination):
    with pytest.raises(FileNotFoundError) as caught:
        pkgrelay.upload_to_pypi(tmp_path, destination)
    assert caught.value.args == (f"dist directory does not exist: {tmp_path / 'dist'}",)
    assert str(caught.value) == f"dist directory does not exist: {tmp_path / 'dist'}"
    (tmp_path / "dist").mkdir()
    with pytest.raises(FileNotFoundError) as caught:
        pkgrelay.upload_to_pypi(tmp_path, destination)
    assert str(caught.value) == f"dist directory is empty: {tmp_path / 'dist'}"
    assert our_entries(caught.value) == ["pkgrelay.upload_to_pypi"]
    assert messages(caplog) == [] and recorder.calls == []


@pytest.mark.parametrize("entry", ["subfolder/", ".hidden"])
def test_any_entry_makes_dist_non_empty(pkgrelay, recorder, tmp_path, entry):
    (tmp_path / "dist").mkdir()
    if entry.endswith("/"):
        (tmp_path / "dist" / entry).mkdir()
    else:
        (tmp_path / "dist" / entry).write_text("")
    pkgrelay.upload_to_pypi(tmp_path, "production")
    assert len(recorder.calls) == 1


def test_dist_that_cannot_be_listed(pkgrelay, recorder, tmp_path):
    (tmp_path / "dist").write_text("a regular file")
    with pytest.raises(NotADirectoryError):
        pkgrelay.upload_to_pypi(tmp_path, "production")
    assert recorder.calls == []


def test_package_dir_without_division(pkgrelay, recorder, package):
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for /: 'str' and 'str'") as caught:
        pkgrelay.upload_to_pypi(str(package), "production")
    assert our_entries(caught.value) == ["pkgrelay.upload_to_pypi"]


def test_relative_package_dir_resolves_against_the_working_directory(pkgrelay, recorder, package, monkeypatch):
    monkeypatch.chdir(package.parent)
    pkgrelay.upload_to_pypi(Path(package.name), "production")
    [(_, kwargs)] = recorder.calls
    assert kwargs["cwd"] == package.name


# --- upload_to_pypi: credentials and real child processes ------------------------------------

TOKEN_LINE = "Using API token for authentication"
PASSWORD_LINE = "Using username/password for authentication"

CREDENTIALS = [
    # (keywords, inherited environment, TWINE_USERNAME, TWINE_PASSWORD, debug lines)
    (dict(token="pypi-tok"), {}, "__token__", "pypi-tok", [TOKEN_LINE]),
    (dict(token="pypi-tok", username="me", password="pw"), {"TWINE_PASSWORD": "inherited"}, "__token__",
     "pypi-tok", [TOKEN_LINE]),
    (dict(username="me", password="pw"), {}, "me", "pw", [PASSWORD_LINE]),
    (dict(username="me"), {"TWINE_PASSWORD": "inherited"}, "me", "inherited", [PASSWORD_LINE]),
    (dict(username="me", password=""), {}, "me", None, [PASSWORD_LINE]),
    (dict(password="pw"), {"TWINE_USERNAME": "inherited-user"}, "inherited-user", None, []),
    (dict(), {"TWINE_USERNAME": "u", "TWINE_PASSWORD": "p"}, "u", "p", []),
    (dict(token="", username="", password=""), {}, None, None, []),
]


@pytest.mark.parametrize("keywords, inherited, user, password, debug", CREDENTIALS)
def test_credentials_reach_the_child_through_its_environment(pkgrelay, fake_interpreter, monkeypatch, caplog,
                                                              package, keywords, inherited, user, password, debug):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")
    for name, value in inherited.items():
        monkeypatch.setenv(name, value)
    before = dict(os.environ)
    pkgrelay.upload_to_pypi(package, "production", **keywords)
    assert dict(os.environ) == before
    [run] = fake_interpreter.runs()
    assert run["argv"] == ["-m", "twine", "upload", "--skip-existing", "dist/*"]
    assert run["cwd"] == str(package)
    assert run["env"].get("TWINE_USERNAME") == user
    assert run["env"].get("TWINE_PASSWORD") == password
    assert messages(caplog, "DEBUG") == debug
    for secret in ("pypi-tok", "pw"):
        assert all(secret not in line for line in messages(caplog))


@pytest.mark.parametrize("status", [1, -signal.SIGTERM])
def test_failed_upload_is_logged_and_raised_again(pkgrelay, fake_interpreter, monkeypatch, caplog, package, status):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")
    monkeypatch.setenv("FAKE_STATUS", str(status))
    with pytest.raises(subprocess.CalledProcessError) as caught:
        pkgrelay.upload_to_pypi(package, "test", dry_run=True)
    assert caught.value.returncode == status
    assert caught.value.cmd == [sys.executable, "-m", "twine", "check", "dist/*"]
    assert messages(caplog) == ["Uploading package to TestPyPI...", "DRY RUN MODE: Will validate but not upload",
                                f"Upload failed with return code {status}"]
    assert our_entries(caught.value) == ["pkgrelay.upload_to_pypi"] * 2


def test_upload_start_failure_passes_without_error_line(pkgrelay, monkeypatch, caplog, package, tmp_path):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")
    monkeypatch.setattr(sys, "executable", str(tmp_path / "no-such-python"))
    with pytest.raises(FileNotFoundError) as caught:
        pkgrelay.upload_to_pypi(package, "production")
    assert messages(caplog) == ["Uploading package to PyPI..."]
    assert our_entries(caught.value) == ["pkgrelay.upload_to_pypi"]


def test_subclass_of_called_process_error_is_handled(pkgrelay, monkeypatch, caplog, package):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")

    class Special(subprocess.CalledProcessError):
        pass

    class Failing(RecordingSubprocess):
        def run(self, *args, **kwargs):
            raise Special(7, args[0])

    monkeypatch.setattr(pkgrelay, "subprocess", Failing())
    with pytest.raises(Special):
        pkgrelay.upload_to_pypi(package, "production")
    assert messages(caplog)[-1] == "Upload failed with return code 7"


# --- a repository URL with credentials in it ----------------------------------------------

USERINFO_CASES = [
    # (URL, keywords, URL given to twine, URL in the log line, TWINE_USERNAME, TWINE_PASSWORD)
    ("https://alice:s%40cr%C3%A9t@upload.example.org/legacy/", {}, "https://upload.example.org/legacy/",
     "https://alice:***@upload.example.org/legacy/", "alice", "s@crét"),
    ("https://al%20ice@upload.example.org:8443/legacy/?x=1", {}, "https://upload.example.org:8443/legacy/?x=1",
     "https://al%20ice@upload.example.org:8443/legacy/?x=1", "al ice", None),
    ("https://alice:s%40cret@upload.example.org/legacy/", {"token": "pypi-given"},
     "https://upload.example.org/legacy/", "https://alice:***@upload.example.org/legacy/", "__token__", "pypi-given"),
    ("https://alice:s%40cret@upload.example.org/legacy/", {"username": "bob", "password": "given"},
     "https://upload.example.org/legacy/", "https://alice:***@upload.example.org/legacy/", "bob", "given"),
    ("https://upload.example.org/p@th/", {}, "https://upload.example.org/p@th/", "https://upload.example.org/p@th/",
     None, None),
    ("https://a:b@c@upload.example.org/", {}, "https://upload.example.org/", "https://a:***@upload.example.org/",
     "a", "b@c"),
]


@pytest.mark.parametrize("url, keywords, to_twine, logged, user, password", USERINFO_CASES)
def test_repository_url_credentials_move_to_the_environment(pkgrelay, fake_interpreter, monkeypatch, caplog,
                                                            package, url, keywords, to_twine, logged, user, password):
    caplog.set_level(logging.DEBUG, logger="velmor.pkgrelay")
    monkeypatch.setenv("FAKE_STATUS", "1")
    with pytest.raises(subprocess.CalledProcessError) as caught:
        pkgrelay.upload_to_pypi(package, "test", repository_url=url, **keywords)
    [run] = fake_interpreter.runs()
    assert run["argv"] == ["-m", "twine", "upload", "--repository-url", to_twine, "dist/*"]
    assert run["env"].get("TWINE_USERNAME") == user
    assert run["env"].get("TWINE_PASSWORD") == password
    assert messages(caplog, "INFO") == [f"Uploading to custom repository: {logged}"]
    if "@" in to_twine:
        return
    text = "\n".join(messages(caplog)) + str(caught.value) + repr(caught.value.cmd)
    for secret in ("s%40cr", "s@cr", "crét", "pypi-given", "given", ":b@c"):
        assert secret not in text
