"""`python -m velmor.pkgrelay` end to end: the real installer (pip, with no
index) and the real uploader (twine) against an upload receiver on
127.0.0.1, with a sample package built by `python3 -m build`."""

import shutil
import subprocess
import sys
from urllib.parse import quote

import pytest

import conftest
from conftest import child_env
from receiver import UploadReceiver

PASSWORD = "s3cret-Pa55"
TOKEN = "pypi-AgEIcHlwaS5vcmc-test-token"


@pytest.fixture
def workspace(tmp_path, sample_packages):
    shutil.copytree(sample_packages.good, tmp_path / "demo_package")
    shutil.copytree(sample_packages.broken, tmp_path / "broken_package")
    (tmp_path / "store").mkdir()
    return tmp_path


@pytest.fixture
def receivers(workspace):
    made = []

    def make(username="alice", password=PASSWORD):
        receiver = UploadReceiver(workspace / "store", username, password)
        made.append(receiver)
        return receiver

    yield make
    for receiver in made:
        receiver.close()


def program(args, cwd, env=None):
    """python -m velmor.pkgrelay ARGS, offline, with no credentials inherited."""
    environment = child_env({
        "PIP_NO_INDEX": "1",
        "PYTHONUSERBASE": str(cwd / "userbase"),
        "TWINE_NON_INTERACTIVE": "1",
        "PYTHON_KEYRING_BACKEND": "keyring.backends.null.Keyring",
        "NO_COLOR": "1",
    })
    for name in ("TWINE_TOKEN", "TWINE_USERNAME", "TWINE_PASSWORD", "TWINE_REPOSITORY_URL"):
        environment.pop(name, None)
    environment.update(env or {})
    result = subprocess.run([sys.executable, "-m", "velmor.pkgrelay", *args], cwd=cwd, env=environment,
                            capture_output=True, text=True, timeout=300)
    for secret in (PASSWORD, TOKEN, quote(PASSWORD)):
        assert secret not in result.stdout and secret not in result.stderr, "a secret in the output"
    return result


def log_lines(result):
    return conftest.log_lines(result.stderr)


@pytest.mark.parametrize(
    "scenario, options, env, expected_user",
    [
        ("user name and password", ["--username", "alice", "--password", PASSWORD], {}, ("alice", PASSWORD)),
        ("token", ["--token", TOKEN], {}, ("__token__", TOKEN)),
        ("environment", [], {"TWINE_USERNAME": "alice", "TWINE_PASSWORD": PASSWORD}, ("alice", PASSWORD)),
        ("token from the environment", [], {"TWINE_TOKEN": TOKEN}, ("__token__", TOKEN)),
        ("repository URL userinfo", None, {}, ("alice", PASSWORD)),
    ],
)
def test_upload(workspace, receivers, scenario, options, env, expected_user):
    receiver = receivers(*expected_user)
    if options is None:
        url = receiver.url.replace("http://", f"http://alice:{quote(PASSWORD)}@")
        options = []
    else:
        url = receiver.url
    result = program(["-n", "demo", "-r", url, *options], workspace, env)
    assert result.returncode == 0, result.stderr
    assert receiver.stored() == ["velmor-demo-0.1.0.tar.gz", "velmor_demo-0.1.0-py3-none-any.whl"]
    assert {(user, password, status) for user, password, _, _, status in receiver.requests} == {
        expected_user + (200,)}
    messages = [message for _, message in log_lines(result)]
    assert messages[:4] == ["Project name: demo", "Package folder: demo_package", "Destination: test",
                            f"Root folder: {workspace}"]
    assert messages[-3:] == [f"Uploading to custom repository: {receiver.url}" if scenario != "repository URL userinfo"
                             else f"Uploading to custom repository: {receiver.url.replace('http://', 'http://alice:***@')}",
                             "Upload completed successfully", "Process completed successfully"]
    assert "Requirement already satisfied: twine" in result.stdout


def test_wrong_password(workspace, receivers):
    receiver = receivers()
    result = program(["-n", "demo", "-r", receiver.url, "--username", "alice", "--password", "wrong-" + PASSWORD],
                     workspace)
    assert result.returncode == 1
    assert "403 Forbidden" in result.stdout + result.stderr
    lines = log_lines(result)
    assert ("ERROR", "Upload failed with return code 1") in lines
    assert lines[-1][0] == "ERROR" and lines[-1][1].startswith("Process failed: Command '[")
    assert receiver.stored() == []


def test_repeated_upload_and_skip_existing(workspace, receivers):
    receiver = receivers()
    options = ["-n", "demo", "-r", receiver.url, "--username", "alice", "--password", PASSWORD]
    assert program(options, workspace).returncode == 0
    again = program(options, workspace)
    assert again.returncode == 1
    assert "File already exists" in again.stdout + again.stderr
    skipping = program(options + ["--skip-existing"], workspace)
    assert skipping.returncode == 0, skipping.stderr
    assert "Skipping" in skipping.stdout + skipping.stderr
    assert receiver.stored() == ["velmor-demo-0.1.0.tar.gz", "velmor_demo-0.1.0-py3-none-any.whl"]


@pytest.mark.parametrize("name, status, outcome", [
    ("demo", 0, "Dry run completed successfully - package is valid"),
    ("broken", 1, "Upload failed with return code 1"),
])
def test_dry_run(workspace, receivers, name, status, outcome):
    receiver = receivers()
    result = program(["-n", name, "-r", receiver.url, "--dry-run", "--token", TOKEN], workspace)
    assert result.returncode == status, result.stderr
    assert ("INFO", "DRY RUN MODE: Will validate but not upload") in log_lines(result)
    assert outcome in [message for _, message in log_lines(result)]
    assert receiver.requests == [] and receiver.stored() == []


def test_clean_mode_uploads_nothing(workspace, receivers):
    receiver = receivers()
    result = program(["-n", "demo", "-d", "clean", "-r", receiver.url, "--token", TOKEN], workspace)
    assert result.returncode == 0, result.stderr
    messages = [message for _, message in log_lines(result)]
    assert messages[-4:] == ["Installing/upgrading twine...", "Twine installed/upgraded successfully",
                             "Clean mode: skipping upload", "Process completed successfully"]
    assert receiver.requests == []


@pytest.mark.parametrize("args, status", [(["--help"], 0), (["-d", "nowhere"], 2)])
def test_parser_status_is_the_exit_status(workspace, args, status):
    result = program(args, workspace)
    assert result.returncode == status
    assert "Process failed" not in result.stderr
    if status == 0:
        assert "python -m velmor.pkgrelay -n mypackage -d test" in result.stdout


def test_handled_failure_exits_1(tmp_path):
    result = program(["-n", "absent"], tmp_path)
    assert result.returncode == 1
    assert log_lines(result) == [("ERROR", f"Process failed: Package folder does not exist: {tmp_path / 'absent_package'}")]


def test_receiver_that_drops_the_connection(workspace, receivers):
    receiver = receivers()
    receiver.drop_connections = True
    result = program(["-n", "demo", "-r", receiver.url, "--username", "alice", "--password", PASSWORD], workspace)
    assert result.returncode == 1
    assert "Connection aborted" in result.stdout + result.stderr
    messages = [message for _, message in log_lines(result)]
    assert "Upload failed with return code 1" in messages
    assert messages[-1].startswith("Process failed: ")
    assert receiver.stored() == []
