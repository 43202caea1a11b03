"""parse_args: the options, their defaults, the help text and the parser's
own exits."""

import argparse
import sys
import traceback

import pytest

from conftest import check_python, run_python

EPILOG = "\n".join([
    "",
    "Examples:",
    "  # Upload to TestPyPI",
    "  python -m velmor.pkgrelay -n mypackage -d test",
    "  ",
    "  # Upload to production PyPI with API token",
    "  python -m velmor.pkgrelay -n mypackage -d production --token pypi-xxxxx",
    "  ",
    "  # Upload with username/password",
    "  python -m velmor.pkgrelay -n mypackage -d production --username myuser --password sesame",
    "  ",
    "  # Dry run (validate without uploading)",
    "  python -m velmor.pkgrelay -n mypackage -d production --dry-run",
    "  ",
    "  # Upload to custom repository",
    "  python -m velmor.pkgrelay -n mypackage -r https://pypi.example.com/legacy/",
    "",
    "Authentication:",
    "  - API Token (recommended): Get from https://pypi.org/manage/account/token/",
    "  - Username/Password: Use your PyPI account credentials",
    "  - Environment variables: Set TWINE_TOKEN, TWINE_USERNAME, TWINE_PASSWORD",
    "",
    "For more information, see the README.md or visit the project repository.",
    "        ",
])

DEFAULTS = dict(name="velmor", output="package", destination="test", repository_url=None, token=None,
                username=None, password=None, dry_run=False, skip_existing=None, verbose=False)


def test_empty_list_gives_every_default(pkgrelay):
    namespace = pkgrelay.parse_args([])
    assert type(namespace) is argparse.Namespace
    assert vars(namespace) == DEFAULTS


@pytest.mark.parametrize(
    "argv, changed",
    [
        (["-n", "demo"], {"name": "demo"}),
        (["--name", ""], {"name": ""}),
        (["-o", "dist"], {"output": "dist"}),
        (["--output=out"], {"output": "out"}),
        (["-d", "production"], {"destination": "production"}),
        (["--destination", "clean"], {"destination": "clean"}),
        (["-r", "https://example.org/legacy/"], {"repository_url": "https://example.org/legacy/"}),
        (["--repo", "https://x/"], {"repository_url": "https://x/"}),
        (["--token", "pypi-abc"], {"token": "pypi-abc"}),
        (["--username", "me", "--password", "pw"], {"username": "me", "password": "pw"}),
        (["--dry-run", "-v"], {"dry_run": True, "verbose": True}),
        (["--skip-existing"], {"skip_existing": True}),
        (["--skip-existing", "--skip-existing", "--verbose"], {"skip_existing": True, "verbose": True}),
        (["-n", "first", "-n", "last"], {"name": "last"}),
        (["--dry"], {"dry_run": True}),
    ],
)
def test_options(pkgrelay, argv, changed):
    assert vars(pkgrelay.parse_args(argv)) == {**DEFAULTS, **changed}


@pytest.mark.parametrize(
    "argv, error",
    [
        (["-d", "Test"], "argument -d/--destination: invalid choice: 'Test' (choose from 'test', 'production', 'clean')"),
        (["-d", " test"], "invalid choice: ' test'"),
        (["--token"], "argument --token: expected one argument"),
        (["stray"], "unrecognized arguments: stray"),
        (["--d", "test"], "ambiguous option: --d could match --destination, --dry-run"),
        (["--unknown"], "unrecognized arguments: --unknown"),
    ],
)
def test_parser_errors_exit_with_status_2(argv, error):
    result = run_python(
        """
        import sys, velmor.pkgrelay as m
        m.parse_args(sys.argv[1:])
        """,
        *argv,
    )
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("usage: ")
    assert error in result.stderr


def test_help_prints_the_epilog_verbatim_and_exits_0():
    result = run_python("import velmor.pkgrelay as m; m.parse_args(['--help'])")
    assert result.returncode == 0 and result.stderr == ""
    out = result.stdout
    assert out.endswith(EPILOG + "\n")
    assert "\nUpload built Python package to PyPI\n" in out
    order = ["-h, --help", "-n NAME, --name NAME", "-o OUTPUT, --output OUTPUT", "-d {test,production,clean}",
             "-r REPOSITORY_URL", "--token TOKEN", "--username USERNAME", "--password PASSWORD", "--dry-run",
             "--skip-existing", "-v, --verbose"]
    positions = [out.index("  " + option) for option in order]
    assert positions == sorted(positions)
    for text in ["Project name (default: velmor)", "Enable verbose output",
                 "Perform a dry run (validate but do not upload)"]:
        assert text in out


def test_argv_none_reads_sys_argv_at_the_call():
    out = check_python(
        """
        import sys
        import velmor.pkgrelay as m
        sys.argv = ["/some/program", "-n", "first"]
        print(m.parse_args().name, m.parse_args(None).name, m.parse_args(argv=None).name)
        sys.argv = ["-n", "-o", "out"]
        print(m.parse_args().name, m.parse_args().output)
        """
    )
    assert out.split() == ["first", "first", "first", "velmor", "out"]


class RecordingParser:
    """A stand-in for argparse.ArgumentParser that records what it is told."""

    made = []

    def __init__(self, **keywords):
        self.keywords = keywords
        self.arguments = []
        self.parsed = None
        RecordingParser.made.append(self)

    def add_argument(self, *names, **keywords):
        self.arguments.append((names, keywords))

    def parse_args(self, argv):
        self.parsed = argv
        return "result"


class RecordingArgparse:
    ArgumentParser = RecordingParser
    RawDescriptionHelpFormatter = argparse.RawDescriptionHelpFormatter


def test_parser_declarations(pkgrelay, monkeypatch):
    monkeypatch.setattr(pkgrelay, "argparse", RecordingArgparse)
    RecordingParser.made.clear()
    argv = ["-v"]
    assert pkgrelay.parse_args(argv) == "result"
    assert pkgrelay.parse_args([]) == "result"
    first, second = RecordingParser.made
    assert first is not second, "a new parser for every call"
    assert first.parsed is argv
    assert first.keywords == {
        "description": "Upload built Python package to PyPI",
        "formatter_class": argparse.RawDescriptionHelpFormatter,
        "epilog": EPILOG,
    }
    assert list(first.keywords) == ["description", "formatter_class", "epilog"]
    help_texts = {
        "name": "Project name (default: velmor)",
        "output": "Package folder name (default: package)",
        "destination": "Destination: test (TestPyPI), production (PyPI), or clean (no upload)",
        "repository_url": "Custom repository URL (overrides destination)",
        "token": "PyPI API token (or set TWINE_USERNAME and TWINE_PASSWORD env vars)",
        "username": "PyPI username (or set TWINE_USERNAME env var)",
        "password": "PyPI password (or set TWINE_PASSWORD env var)",
        "dry_run": "Perform a dry run (validate but do not upload)",
        "skip_existing": "Skip files that already exist on PyPI (default: True for production, False for test)",
        "verbose": "Enable verbose output",
    }
    assert first.arguments == [
        (("-n", "--name"), {"type": str, "default": "velmor", "help": help_texts["name"]}),
        (("-o", "--output"), {"type": str, "default": "package", "help": help_texts["output"]}),
        (("-d", "--destination"), {"type": str, "default": "test", "choices": ["test", "production", "clean"],
                                   "help": help_texts["destination"]}),
        (("-r", "--repository-url"), {"type": str, "default": None, "help": help_texts["repository_url"]}),
        (("--token",), {"type": str, "default": None, "help": help_texts["token"]}),
        (("--username",), {"type": str, "default": None, "help": help_texts["username"]}),
        (("--password",), {"type": str, "default": None, "help": help_texts["password"]}),
        (("--dry-run",), {"action": "store_true", "help": help_texts["dry_run"]}),
        (("--skip-existing",), {"default": None, "action": "store_true", "help": help_texts["skip_existing"]}),
        (("-v", "--verbose"), {"action": "store_true", "help": help_texts["verbose"]}),
    ]


class ListSub(list):
    def __getitem__(self, index):
        return ListSub(list.__getitem__(self, index))


class TupleSlices:
    def __getitem__(self, index):
        return ("-v",)


# argparse reads sys.argv[0] for the program name itself, so these run with
# the recording parser in its place.
@pytest.mark.parametrize(
    "argv, message",
    [
        (5, "'int' object is unsliceable"),
        (None, "'NoneType' object is unsliceable"),
        (("prog", "-v"), "Expected list, got tuple"),
        ("prog -v", "Expected list, got str"),
        (ListSub(["prog"]), "Expected list, got ListSub"),
        (TupleSlices(), "Expected list, got tuple"),
    ],
)
def test_sys_argv_that_does_not_slice_to_a_list(pkgrelay, monkeypatch, argv, message):
    monkeypatch.setattr(pkgrelay, "argparse", RecordingArgparse)
    monkeypatch.setattr(sys, "argv", argv)
    with pytest.raises(TypeError) as caught:
        pkgrelay.parse_args()
    assert str(caught.value) == message
    entries = traceback.extract_tb(caught.value.__traceback__)
    assert [(e.filename, e.name) for e in entries[1:]] == [("velmor/pkgrelay", "pkgrelay.parse_args")]


def test_missing_sys_argv_and_missing_argparse(pkgrelay, monkeypatch):
    monkeypatch.setattr(pkgrelay, "argparse", RecordingArgparse)
    monkeypatch.delattr(sys, "argv")
    with pytest.raises(AttributeError, match="module 'sys' has no attribute 'argv'"):
        pkgrelay.parse_args()
    RecordingParser.made.clear()
    assert pkgrelay.parse_args(["-v"]) == "result"  # an explicit list never reads sys.argv
    assert RecordingParser.made[0].parsed == ["-v"]
    monkeypatch.delattr(pkgrelay, "argparse")
    with pytest.raises(NameError, match="name 'argparse' is not defined"):
        pkgrelay.parse_args([])


def test_default_name_is_not_read_from_target_dir_name(pkgrelay, monkeypatch):
    monkeypatch.setattr(pkgrelay, "targetDirName", "other")
    assert pkgrelay.parse_args([]).name == "velmor"


def test_failure_inside_the_parser_carries_the_entry(pkgrelay, monkeypatch):
    class Broken(RecordingArgparse):
        class ArgumentParser(RecordingParser):
            def add_argument(self, *names, **keywords):
                if "--token" in names:
                    raise ValueError("declaration refused")

    monkeypatch.setattr(pkgrelay, "argparse", Broken)
    with pytest.raises(ValueError) as caught:
        pkgrelay.parse_args([])
    names = [e.name for e in traceback.extract_tb(caught.value.__traceback__)]
    assert names[-2:] == ["pkgrelay.parse_args", "add_argument"]
