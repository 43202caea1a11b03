"""The run driver main(): its steps, the failure handler and the working
directory. Each case runs main() in a fresh interpreter (tests/main_child.py)
with the installer and the uploader stubbed unless it says otherwise."""

import pytest

from conftest import main_child


def settings_lines(name, folder, destination, root):
    return [("INFO", f"Project name: {name}"), ("INFO", f"Package folder: {folder}"),
            ("INFO", f"Destination: {destination}"), ("INFO", f"Root folder: {root}")]


def test_defaults_without_a_package_folder(tmp_path):
    outcome, lines, result = main_child("stub_children(); report(run_main([]))", tmp_path)
    missing = tmp_path / "velmor_package"
    assert outcome["exit"] == 1 and outcome["context"] == "FileNotFoundError"
    assert outcome["calls"] == [] and outcome["cwd_restored"]
    assert lines == [("ERROR", f"Process failed: Package folder does not exist: {missing}")]
    # The error line carries the traceback, which names main.
    traceback_text = result.stderr.split("Process failed: ", 1)[1]
    assert 'File "velmor/pkgrelay", line ' in traceback_text and "in pkgrelay.main" in traceback_text
    assert traceback_text.rstrip().endswith(f"FileNotFoundError: Package folder does not exist: {missing}")
    assert outcome["entries"] == ["pkgrelay.main"]


@pytest.mark.parametrize("name", ["my-pkg_2", "Pkg3", "Ünïcödé", "名前", "x"])
def test_valid_project_names(tmp_path, name):
    (tmp_path / f"{name}_package").mkdir()
    outcome, lines, _ = main_child(f"stub_children(); report(run_main(['-n', {name!r}, '-d', 'clean']))", tmp_path)
    assert outcome["returned"] == "None", lines
    assert lines == settings_lines(name, f"{name}_package", "clean", tmp_path) + [
        ("INFO", "Clean mode: skipping upload"), ("INFO", "Process completed successfully")]


@pytest.mark.parametrize("name", ["my.pkg", "", "_-_", "my pkg", "pkg!", "-"])
def test_invalid_project_names(tmp_path, name):
    (tmp_path / f"{name}_package").mkdir(exist_ok=True)
    outcome, lines, _ = main_child(f"stub_children(); report(run_main(['-n', {name!r}]))", tmp_path)
    assert outcome["exit"] == 1 and outcome["context"] == "ValueError"
    assert outcome["calls"] == []
    assert lines == [("ERROR", f"Process failed: Invalid project name: {name}")]


def test_output_option_names_the_folder(tmp_path):
    (tmp_path / "demo_dist").mkdir()
    outcome, lines, _ = main_child("stub_children(); report(run_main(['-n', 'demo', '-o', 'dist', '-d', 'clean']))",
                                   tmp_path)
    assert outcome["returned"] == "None"
    assert ("INFO", "Package folder: demo_dist") in lines
    [install] = outcome["calls"]
    assert install["cwd"] == str(tmp_path / "demo_dist")


def test_regular_file_as_the_package_folder(tmp_path):
    (tmp_path / "velmor_package").write_text("not a folder")
    outcome, lines, _ = main_child("stub_children(); report(run_main([]))", tmp_path)
    assert outcome["exit"] == 1 and outcome["context"] == "NotADirectoryError"
    assert lines == [("ERROR", f"Process failed: Package folder path is not a directory: {tmp_path / 'velmor_package'}")]


def test_clean_mode_installs_but_never_looks_up_the_upload(tmp_path):
    (tmp_path / "velmor_package").mkdir()
    outcome, lines, _ = main_child(
        """
        stub_children()
        del pkgrelay.upload_to_pypi
        report(run_main(['-d', 'clean']))
        """,
        tmp_path,
    )
    assert outcome["returned"] == "None" and outcome["cwd_restored"]
    assert [c["name"] for c in outcome["calls"]] == ["install_twine"]
    assert outcome["calls"][0]["cwd"] == str(tmp_path / "velmor_package")
    assert lines[-2:] == [("INFO", "Clean mode: skipping upload"), ("INFO", "Process completed successfully")]


def test_upload_call_and_its_arguments(tmp_path):
    (tmp_path / "velmor_package").mkdir()
    outcome, lines, _ = main_child(
        "stub_children(); report(run_main(argv=['-d', 'production', '-r', 'https://x/legacy/', '--dry-run', "
        "'--skip-existing', '-v', '--token', 'pypi-t']))",
        tmp_path,
    )
    assert outcome["returned"] == "None"
    install, upload = outcome["calls"]
    assert install["name"] == "install_twine" and install["args"] == [] and install["kwargs"] == {}
    assert upload["name"] == "upload_to_pypi"
    assert upload["args"] == [f"PosixPath({str(tmp_path / 'velmor_package')!r})", "'production'"]
    assert list(upload["kwargs"].items()) == [
        ("repository_url", "https://x/legacy/"), ("token", "pypi-t"), ("username", None), ("password", None),
        ("dry_run", True), ("skip_existing", True), ("verbose", True)]
    assert upload["cwd"] == str(tmp_path / "velmor_package")
    assert lines == settings_lines("velmor", "velmor_package", "production", tmp_path) + [
        ("INFO", "Process completed successfully")]


CREDENTIALS = [
    # (options, environment, token, username, password passed to the upload)
    ([], {}, None, None, None),
    (["--token", "opt-t", "--username", "opt-u", "--password", "opt-p"],
     {"TWINE_TOKEN": "env-t", "TWINE_USERNAME": "env-u", "TWINE_PASSWORD": "env-p"}, "opt-t", "opt-u", "opt-p"),
    ([], {"TWINE_TOKEN": "env-t", "TWINE_USERNAME": "env-u", "TWINE_PASSWORD": "env-p"}, "env-t", "env-u", "env-p"),
    (["--token", "", "--username", "", "--password", ""],
     {"TWINE_TOKEN": "env-t", "TWINE_USERNAME": "env-u", "TWINE_PASSWORD": "env-p"}, "env-t", "env-u", "env-p"),
    (["--token", "opt-t"], {"TWINE_USERNAME": "env-u"}, "opt-t", "env-u", None),
    (["--password", "opt-p"], {"TWINE_TOKEN": ""}, "", None, "opt-p"),
]


@pytest.mark.parametrize("options, environment, token, username, password", CREDENTIALS)
def test_credentials_fall_back_to_the_environment(tmp_path, options, environment, token, username, password):
    (tmp_path / "velmor_package").mkdir()
    env = {"TWINE_TOKEN": None, "TWINE_USERNAME": None, "TWINE_PASSWORD": None, **environment}
    code = f"""
        import os
        for name, value in {env!r}.items():
            os.environ.pop(name, None) if value is None else os.environ.__setitem__(name, value)
        stub_children()
        report(run_main({options!r}))
    """
    outcome, _, _ = main_child(code, tmp_path)
    [_, upload] = outcome["calls"]
    assert (upload["kwargs"]["token"], upload["kwargs"]["username"], upload["kwargs"]["password"]) == (
        token, username, password)


@pytest.mark.parametrize("where", ["install", "upload"])
def test_failure_inside_the_folder_restores_the_directory_first(tmp_path, where):
    (tmp_path / "velmor_package").mkdir()
    outcome, lines, result = main_child(
        f"""
        import os, logging
        class CheckCwd(logging.Handler):
            def emit(self, record):
                if record.getMessage().startswith("Process failed"):
                    print("cwd at error line:", os.getcwd())
        pkgrelay.logger.addHandler(CheckCwd())
        stub_children({where}_raises=RuntimeError("boom"))
        report(run_main([]))
        """,
        tmp_path,
    )
    assert outcome["exit"] == 1 and outcome["cwd_restored"] and outcome["context"] == "RuntimeError"
    assert lines[-1] == ("ERROR", "Process failed: boom")
    assert f"cwd at error line: {tmp_path}" in result.stdout


@pytest.mark.parametrize("exception", ["KeyboardInterrupt()", "SystemExit(3)"])
def test_exceptions_not_derived_from_exception_pass_untouched(tmp_path, exception):
    (tmp_path / "velmor_package").mkdir()
    outcome, lines, _ = main_child(f"stub_children(upload_raises={exception}); report(run_main([]))", tmp_path)
    assert outcome["cwd_restored"]
    if exception.startswith("SystemExit"):
        assert outcome["exit"] == 3
    else:
        assert outcome["raised"] == "KeyboardInterrupt"
    assert outcome["entries"] == ["pkgrelay.main"]
    assert not any(message.startswith("Process failed") for _, message in lines)


@pytest.mark.parametrize("argv, status", [(["--help"], 0), (["-d", "Test"], 2), (["--bogus"], 2)])
def test_parser_exits_pass_through(tmp_path, argv, status):
    outcome, lines, result = main_child(f"stub_children(); report(run_main({argv!r}))", tmp_path)
    assert outcome["exit"] == status and outcome["calls"] == [] and outcome["cwd_restored"]
    assert lines == []
    assert "Process failed" not in result.stderr


def test_refused_arguments_never_reach_the_parser(tmp_path):
    outcome = main_child(
        """
        stub_children()
        pkgrelay.parse_args = recorder("parse_args")
        report(run_main([], []), run_main(("-v",)), run_main(argv=None))
        """,
        tmp_path,
    )[0]
    two, wrong_type, keyword_none = outcome
    assert (two["raised"], two["message"]) == ("TypeError", "main() takes at most 1 positional argument (2 given)")
    assert (wrong_type["raised"], wrong_type["message"]) == (
        "TypeError", "Argument 'argv' has incorrect type (expected list, got tuple)")
    assert two["calls"] == wrong_type["calls"] == []
    # argv=None reaches parse_args as None, like main() would.
    assert keyword_none["calls"][0] == {"name": "parse_args", "args": ["None"], "kwargs": {},
                                        "cwd": str(tmp_path)}


def test_verbose_raises_the_logger_for_the_rest_of_the_process(tmp_path):
    (tmp_path / "velmor_package" / "dist").mkdir(parents=True)
    (tmp_path / "velmor_package" / "dist" / "x.whl").write_text("")
    outcome, lines, _ = main_child(
        """
        pkgrelay.subprocess = RecordingSubprocess
        report(run_main(['-v', '--token', 'pypi-x']), run_main(['--token', 'pypi-x']))
        """,
        tmp_path,
    )
    assert [o["returned"] for o in outcome] == ["None", "None"]
    assert lines.count(("DEBUG", "Using API token for authentication")) == 2


def test_successful_run_logs_in_order(tmp_path):
    (tmp_path / "demo_package" / "dist").mkdir(parents=True)
    (tmp_path / "demo_package" / "dist" / "demo-1.tar.gz").write_text("")
    outcome, lines, _ = main_child(
        "pkgrelay.subprocess = RecordingSubprocess; report(run_main(['-n', 'demo', '-d', 'production']))", tmp_path)
    assert outcome["returned"] == "None"
    assert lines == settings_lines("demo", "demo_package", "production", tmp_path) + [
        ("INFO", "Installing/upgrading twine..."), ("INFO", "Twine installed/upgraded successfully"),
        ("INFO", "Uploading package to PyPI..."), ("INFO", "Upload completed successfully"),
        ("INFO", "Process completed successfully")]
    install, upload = outcome["calls"]
    folder = str(tmp_path / "demo_package")
    assert install["cwd"] == upload["cwd"] == folder
    assert upload["command"][1:] == ["-m", "twine", "upload", "--skip-existing", "dist/*"]


def test_percent_signs_are_logged_unchanged(tmp_path):
    (tmp_path / "x_100%s").mkdir()
    _, lines, _ = main_child("stub_children(); report(run_main(['-n', 'x', '-o', '100%s', '-d', 'clean']))", tmp_path)
    assert ("INFO", "Package folder: x_100%s") in lines
