"""The benchmark's yardstick: the same module written in plain Python.

It does the same work as the extension module for everything the benchmark
measures (the module body, argument checks, parse_args, the dist tests of
upload_to_pypi, a whole clean run of main), so that each figure of the
extension stands beside a plain Python one from the same run.
"""

import os
import shutil  # noqa: F401 - bound like the extension binds it
import sys
import argparse
import logging
import subprocess
from pathlib import Path
from typing import Optional, List

targetDirName = "velmor"
currentWorkingDir = os.getcwd()
buildDirName = targetDirName + "_build"
buildDirPath = ""
path_separator = "/"
if os.name == "nt":
    path_separator = "\\"
previous_wd = os.getcwd()

logging.basicConfig(level=logging.INFO, format="%(asctime)s - %(levelname)s - %(message)s")
logger = logging.getLogger(__name__)

EPILOG = """
Examples:
  # Upload to TestPyPI
  python -m velmor.pkgrelay -n mypackage -d test
  
  # Upload to production PyPI with API token
  python -m velmor.pkgrelay -n mypackage -d production --token pypi-xxxxx
  
  # Upload with username/password
  python -m velmor.pkgrelay -n mypackage -d production --username myuser --password sesame
  
  # Dry run (validate without uploading)
  python -m velmor.pkgrelay -n mypackage -d production --dry-run
  
  # Upload to custom repository
  python -m velmor.pkgrelay -n mypackage -r https://pypi.example.com/legacy/

Authentication:
  - API Token (recommended): Get from https://pypi.org/manage/account/token/
  - Username/Password: Use your PyPI account credentials
  - Environment variables: Set TWINE_TOKEN, TWINE_USERNAME, TWINE_PASSWORD

For more information, see the README.md or visit the project repository.
        """

TESTPYPI = "https://test.pypi.org/legacy/"


def _check_type(name, value, expected, none_allowed):
    if (value is None and none_allowed) or type(value) is expected:
        return
    raise TypeError(f"Argument '{name}' has incorrect type (expected {expected.__name__}, "
                    f"got {type(value).__name__})")


def parse_args(argv: "Optional[List[str]]" = None) -> "argparse.Namespace":
    _check_type("argv", argv, list, True)
    parser = argparse.ArgumentParser(description="Upload built Python package to PyPI",
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=EPILOG)
    parser.add_argument("-n", "--name", type=str, default="velmor", help="Project name (default: velmor)")
    parser.add_argument("-o", "--output", type=str, default="package", help="Package folder name (default: package)")
    parser.add_argument("-d", "--destination", type=str, default="test", choices=["test", "production", "clean"],
                        help="Destination: test (TestPyPI), production (PyPI), or clean (no upload)")
    parser.add_argument("-r", "--repository-url", type=str, default=None,
                        help="Custom repository URL (overrides destination)")
    parser.add_argument("--token", type=str, default=None,
                        help="PyPI API token (or set TWINE_USERNAME and TWINE_PASSWORD env vars)")
    parser.add_argument("--username", type=str, default=None, help="PyPI username (or set TWINE_USERNAME env var)")
    parser.add_argument("--password", type=str, default=None, help="PyPI password (or set TWINE_PASSWORD env var)")
    parser.add_argument("--dry-run", action="store_true", help="Perform a dry run (validate but do not upload)")
    parser.add_argument("--skip-existing", default=None, action="store_true",
                        help="Skip files that already exist on PyPI (default: True for production, False for test)")
    parser.add_argument("-v", "--verbose", action="store_true", help="Enable verbose output")
    if argv is None:
        argv = sys.argv[1:]
    return parser.parse_args(argv)


def install_twine() -> "None":
    try:
        logger.info("Installing/upgrading twine...")
        command = [sys.executable, "-m", "pip", "install"]
        if sys.prefix == sys.base_prefix:
            command.append("--user")
        command += ["--upgrade", "twine"]
        subprocess.run(command, check=True)
        logger.info("Twine installed/upgraded successfully")
    except subprocess.CalledProcessError as e:
        logger.error(f"Failed to install twine with return code {e.returncode}")
        raise


def _split_repository_url(url):
    """(URL for twine, URL for the log, user name, password)."""
    scheme = url.find("://")
    if scheme < 0:
        return url, url, None, None
    start = scheme + 3
    end = start
    while end < len(url) and url[end] not in "/?#":
        end += 1
    at = url.rfind("@", start, end)
    if at < 0:
        return url, url, None, None
    from urllib.parse import unquote

    user, colon, password = url[start:at].partition(":")
    stripped = url[:start] + url[at + 1:]
    shown = url[:start] + user + ":***@" + url[at + 1:] if colon else url
    return stripped, shown, unquote(user) or None, (unquote(password) or None) if colon else None


def upload_to_pypi(package_dir: "Path", destination: "str", repository_url: "Optional[str]" = None,
                   token: "Optional[str]" = None, username: "Optional[str]" = None,
                   password: "Optional[str]" = None, dry_run: "bool" = False,
                   skip_existing: "Optional[bool]" = None, verbose: "bool" = False) -> "None":
    dry_run = bool(dry_run)
    verbose = bool(verbose)
    _check_type("destination", destination, str, False)
    for name, value in (("repository_url", repository_url), ("token", token), ("username", username),
                        ("password", password)):
        _check_type(name, value, str, True)
    _check_type("skip_existing", skip_existing, bool, True)

    dist_dir = package_dir / "dist"
    if not dist_dir.exists():
        raise FileNotFoundError(f"dist directory does not exist: {dist_dir}")
    if not any(dist_dir.iterdir()):
        raise FileNotFoundError(f"dist directory is empty: {dist_dir}")

    command = [sys.executable, "-m", "twine"]
    options = []
    url_user = url_password = None
    if repository_url:
        to_twine, shown, url_user, url_password = _split_repository_url(repository_url)
        options += ["--repository-url", to_twine]
        logger.info(f"Uploading to custom repository: {shown}")
    elif destination == "test":
        options += ["--repository-url", TESTPYPI]
        logger.info("Uploading package to TestPyPI...")
    elif destination == "production":
        logger.info("Uploading package to PyPI...")
    else:
        logger.info("No upload destination specified, skipping upload")
        return
    if skip_existing is None:
        skip_existing = destination == "production"
    if skip_existing:
        options.append("--skip-existing")
    if dry_run:
        logger.info("DRY RUN MODE: Will validate but not upload")

    env = os.environ.copy()
    if token:
        env["TWINE_USERNAME"] = "__token__"
        env["TWINE_PASSWORD"] = token
        logger.debug("Using API token for authentication")
    elif username:
        env["TWINE_USERNAME"] = username
        if password:
            env["TWINE_PASSWORD"] = password
        logger.debug("Using username/password for authentication")
    elif url_user:
        env["TWINE_USERNAME"] = url_user
        if url_password:
            env["TWINE_PASSWORD"] = url_password
        logger.debug("Using username/password for authentication")

    command += ["check"] if dry_run else ["upload"] + options
    command.append("dist/*")
    try:
        subprocess.run(command, check=True, cwd=str(package_dir), env=env)
        logger.info("Dry run completed successfully - package is valid" if dry_run
                    else "Upload completed successfully")
    except subprocess.CalledProcessError as e:
        logger.error(f"Upload failed with return code {e.returncode}")
        raise


def main(argv: "Optional[List[str]]" = None) -> "None":
    _check_type("argv", argv, list, True)
    try:
        args = parse_args(argv)
        if args.verbose:
            logger.setLevel(logging.DEBUG)
        project_name = args.name
        package_folder_name = project_name + "_" + args.output
        destination = args.destination
        verbose = args.verbose
        if not project_name or not project_name.replace("_", "").replace("-", "").isalnum():
            raise ValueError(f"Invalid project name: {project_name}")
        root_cwd = Path.cwd()
        package_folder_path = root_cwd / package_folder_name
        if not package_folder_path.exists():
            raise FileNotFoundError(f"Package folder does not exist: {package_folder_path}")
        if not package_folder_path.is_dir():
            raise NotADirectoryError(f"Package folder path is not a directory: {package_folder_path}")
        logger.info(f"Project name: {project_name}")
        logger.info(f"Package folder: {package_folder_name}")
        logger.info(f"Destination: {destination}")
        logger.info(f"Root folder: {root_cwd}")
        previous_cwd = Path.cwd()
        try:
            os.chdir(package_folder_path)
            install_twine()
            if destination != "clean":
                upload_to_pypi(package_folder_path, destination,
                               repository_url=args.repository_url,
                               token=args.token or os.environ.get("TWINE_TOKEN"),
                               username=args.username or os.environ.get("TWINE_USERNAME"),
                               password=args.password or os.environ.get("TWINE_PASSWORD"),
                               dry_run=args.dry_run, skip_existing=args.skip_existing, verbose=verbose)
            else:
                logger.info("Clean mode: skipping upload")
        finally:
            os.chdir(previous_cwd)
        logger.info("Process completed successfully")
    except Exception as e:
        logger.error(f"Process failed: {e}", exc_info=True)
        sys.exit(1)


__test__ = {}
