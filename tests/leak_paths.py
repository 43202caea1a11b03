"""Every path of the four functions, over and over, with the interpreter's
allocated block count taken before and after each. Run as a script in a
fresh interpreter that uses pymalloc: `leak_paths.py CALLS [PATH...]`
(`leak_paths.py --list` names the paths). Prints a JSON object: path name ->
growth in allocated blocks after CALLS calls, following a warm-up.

The children are stubbed (no process starts) and log records go to a
NullHandler, so the counts are the module's own."""

import gc
import json
import os
import subprocess
import sys
from pathlib import Path

from child_workspace import StubSubprocess, pkgrelay, workspace


def swallow(*exceptions):
    def decorate(call):
        def run():
            try:
                call()
            except exceptions:
                pass
        return run
    return decorate


def failing(call):
    def run():
        StubSubprocess.fail_with = 1
        try:
            call()
        except (subprocess.CalledProcessError, SystemExit):
            pass
        finally:
            StubSubprocess.fail_with = 0
    return run


def settle():
    """Drops what the interpreter keeps between calls on its own: captured
    output, garbage and free lists, and the type attribute cache, which
    holds on to the attribute names it has seen."""
    sys.stdout.seek(0)
    sys.stdout.truncate()
    sys._clear_type_cache()
    gc.collect()


def every_path(work):
    """The paths by name, each a call without arguments."""
    m = pkgrelay
    package = work / "velmor_package"

    def refusals():
        for call in (lambda: m.parse_args([], []), lambda: m.parse_args(argv=()), lambda: m.main(args=1),
                     lambda: m.main([], argv=[]), lambda: m.install_twine(1), lambda: m.install_twine(x=1),
                     lambda: m.upload_to_pypi(1), lambda: m.upload_to_pypi(1, None),
                     lambda: m.upload_to_pypi(1, "test", skip_existing=0),
                     lambda: m.upload_to_pypi(1, "test", token=type("S", (str,), {})("t")),
                     lambda: m.upload_to_pypi(1, "test", nope=1), lambda: m.parse_args(**{1: 2})):
            try:
                call()
            except TypeError:
                pass

    return {
        "refused bindings": refusals,
        "parse_args defaults": lambda: m.parse_args([]),
        "parse_args options": lambda: m.parse_args(["-n", "x", "-v", "--token", "t", "-r", "https://u/"]),
        "parse_args error": swallow(SystemExit)(lambda: m.parse_args(["-d", "nowhere"])),
        "install": m.install_twine,
        "install failure": failing(m.install_twine),
        "upload": lambda: m.upload_to_pypi(package, "production", token="pypi-t"),
        "upload dry run": lambda: m.upload_to_pypi(package, "test", username="u", password="p", dry_run=True),
        "upload URL credentials": lambda: m.upload_to_pypi(package, "test",
                                                           repository_url="https://u:p%40w@h.example/legacy/"),
        "upload without target": lambda: m.upload_to_pypi(package, "nowhere"),
        "upload missing dist": swallow(FileNotFoundError)(lambda: m.upload_to_pypi(work, "test")),
        "upload empty dist": swallow(FileNotFoundError)(lambda: m.upload_to_pypi(Path("empty"), "test")),
        "upload failure": failing(lambda: m.upload_to_pypi(package, "test")),
        "main clean": lambda: m.main(["-d", "clean"]),
        "main upload": lambda: m.main(["-d", "production", "-v", "--token", "pypi-t"]),
        "main missing folder": swallow(SystemExit)(lambda: m.main(["-n", "absent"])),
        "main invalid name": swallow(SystemExit)(lambda: m.main(["-n", "a.b"])),
        "main upload failure": failing(lambda: m.main([])),
        "main help": swallow(SystemExit)(lambda: m.main(["--help"])),
    }


def measure(work, names, calls):
    """Growth in allocated blocks after `calls` calls of each named path."""
    paths = every_path(work)
    warm_up = min(calls, 2000)
    growth = {}
    for name in names or list(paths):
        path = paths[name]
        for _ in range(warm_up):
            path()
        settle()
        before = sys.getallocatedblocks()
        for count in range(calls):
            path()
            if count % 1000 == 0:
                sys.stdout.seek(0)
                sys.stdout.truncate()
        settle()
        growth[name] = sys.getallocatedblocks() - before
        if os.getcwd() != str(work):
            growth[name] = f"working directory left at {os.getcwd()}"
    return growth


def main():
    if sys.argv[1] == "--list":
        result = list(every_path(Path(".")))
    else:
        with workspace("pkgrelay-leaks-") as work:
            result = measure(work, sys.argv[2:], int(sys.argv[1]))
    sys.stdout.write(json.dumps(result) + "\n")


if __name__ == "__main__":
    main()
