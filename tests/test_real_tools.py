"""install_twine and a dry run against the real pip and twine of this
machine. No index is reachable: PIP_NO_INDEX=1 makes pip settle for what is
installed, and PYTHONUSERBASE keeps per-user installs in a temporary folder."""

import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from conftest import run_python

INSTALL = """
import velmor.pkgrelay as m
m.install_twine()
"""

SUCCESS = ["Installing/upgrading twine...", "Twine installed/upgraded successfully"]


def log_messages(stderr):
    return [line.split(" - ", 2)[2] for line in stderr.splitlines() if " - INFO - " in line or " - ERROR - " in line]


def pretend_twine_installed(site_packages):
    """Metadata of an installed twine, for interpreters that cannot see
    Debian's: pip then finds the requirement satisfied."""
    info = Path(site_packages) / "twine-4.0.2.dist-info"
    info.mkdir(parents=True)
    (info / "METADATA").write_text("Metadata-Version: 2.1\nName: twine\nVersion: 4.0.2\n")
    (info / "INSTALLER").write_text("pip\n")
    (info / "RECORD").write_text("")


@pytest.fixture
def offline(tmp_path):
    return {"PIP_NO_INDEX": "1", "PYTHONUSERBASE": str(tmp_path / "userbase")}


def test_install_inside_the_test_venv(offline):
    assert sys.prefix != sys.base_prefix, "the suite runs in its venv"
    result = run_python(INSTALL, env=offline, timeout=300)
    assert result.returncode == 0, result.stderr
    assert "Requirement already satisfied: twine" in result.stdout
    assert log_messages(result.stderr) == SUCCESS


def test_install_inside_a_plain_venv_leaves_out_user(tmp_path, offline):
    # A venv without system site-packages, as people usually make them.
    # pip comes from the base interpreter through a .pth file.
    venv = tmp_path / "plain-venv"
    subprocess.run([sys._base_executable, "-m", "venv", "--without-pip", str(venv)], check=True)
    python = venv / "bin" / "python"
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                          check=True, capture_output=True, text=True).stdout.strip()
    base_site = sysconfig.get_paths(vars={"base": sys.base_prefix, "platbase": sys.base_prefix})["purelib"]
    (Path(site) / "base-pip.pth").write_text(base_site + "\n")
    pretend_twine_installed(site)

    refused = run_python("import runpy; runpy.run_module('pip', run_name='__main__')", "install", "--user",
                         "--upgrade", "twine", env=offline, executable=str(python), timeout=300)
    assert refused.returncode != 0
    assert "Can not perform a '--user' install" in refused.stderr

    result = run_python(INSTALL, env=offline, executable=str(python), timeout=300)
    assert result.returncode == 0, result.stderr
    assert "Requirement already satisfied: twine" in result.stdout
    assert log_messages(result.stderr) == SUCCESS


def test_install_outside_a_venv_uses_the_user_site(tmp_path, offline):
    base = sys._base_executable
    user_site = subprocess.run([base, "-m", "site", "--user-site"], env={**offline, "PATH": "/usr/bin:/bin"},
                               check=True, capture_output=True, text=True).stdout.strip()
    assert user_site.startswith(offline["PYTHONUSERBASE"])
    pretend_twine_installed(user_site)
    result = run_python(INSTALL, env=offline, executable=base, timeout=300)
    assert result.returncode == 0, result.stderr
    assert f"Requirement already satisfied: twine in {user_site}" in result.stdout
    assert log_messages(result.stderr) == SUCCESS


DRY_RUN = """
import sys
from pathlib import Path
import velmor.pkgrelay as m
m.upload_to_pypi(Path(sys.argv[1]), "production", dry_run=True)
"""


def test_dry_run_passes_on_a_proper_package(sample_packages, offline):
    result = run_python(DRY_RUN, str(sample_packages.good), env=offline, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.count("PASSED") == 2
    assert log_messages(result.stderr) == ["Uploading package to PyPI...", "DRY RUN MODE: Will validate but not upload",
                                           "Dry run completed successfully - package is valid"]


def test_dry_run_fails_on_a_broken_long_description(sample_packages, offline):
    result = run_python(DRY_RUN, str(sample_packages.broken), env=offline, timeout=300)
    assert result.returncode == 1
    assert "FAILED" in result.stdout and "long_description" in result.stdout
    assert log_messages(result.stderr) == ["Uploading package to PyPI...", "DRY RUN MODE: Will validate but not upload",
                                           "Upload failed with return code 1"]
    assert "subprocess.CalledProcessError" in result.stderr
