"""Benchmark of velmor.pkgrelay beside the same module in plain Python
(bench/plain_pkgrelay.py), measured in one run.

    build/venv/bin/python bench/benchmark.py [--rounds N]

Reports medians over rounds:
- the module's own import cost: a fresh interpreter imports the standard
  modules the module needs, then the module; the figure is the time of the
  whole minus the time of the standard modules alone, in that interpreter;
- per call: a call refused by argument binding, parse_args([]), an
  upload_to_pypi that fails its dist test, and a whole clean main() run with
  the child processes stubbed; each round's figure is the best of five
  timings, which shuts out moments when the machine does other work.

Every figure comes from fresh interpreters that load one of the two modules
only, the two taking turns, so that neither shares a process or a stretch of
the machine's time with the other; all of them run on one processor (the
first this process may use, or --cpu), since on a shared machine processors
differ in speed. Both log at INFO to /dev/null, as a run would to a terminal.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import timeit
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PLAIN = Path(__file__).resolve().parent / "plain_pkgrelay.py"
STANDARD_MODULES = "os, shutil, sys, argparse, logging, subprocess, pathlib, typing"
MODULES = ("extension", "plain Python")
CASES = {  # name: calls per timing
    "refused call": 20000,
    "parse_args([])": 300,
    "upload failing its dist test": 3000,
    "clean main() run": 200,
}

IMPORT_PROBE = f"""
import time
t0 = time.perf_counter()
import {STANDARD_MODULES}
t1 = time.perf_counter()
import velmor.pkgrelay
t2 = time.perf_counter()
print((t2 - t0) - (t1 - t0))
"""


class StubSubprocess:
    CalledProcessError = subprocess.CalledProcessError

    @staticmethod
    def run(command, **kwargs):
        return None


def measure_calls(repeats, work):
    """In a worker: per-call seconds of each case for velmor.pkgrelay as
    found on sys.path, the best of `repeats` timings."""
    import logging

    logging.basicConfig(level=logging.INFO, stream=open(os.devnull, "w"),
                        format="%(asctime)s - %(levelname)s - %(message)s")
    import velmor.pkgrelay as module

    module.subprocess = StubSubprocess
    missing = work / "no-package"
    (work / "velmor_package").mkdir(exist_ok=True)
    os.chdir(work)

    def refused():
        try:
            module.upload_to_pypi(missing)
        except TypeError:
            pass

    def failing_upload():
        try:
            module.upload_to_pypi(missing, "test")
        except FileNotFoundError:
            pass

    calls = {
        "refused call": refused,
        "parse_args([])": lambda: module.parse_args([]),
        "upload failing its dist test": failing_upload,
        "clean main() run": lambda: module.main(["-d", "clean"]),
    }
    figures = {}
    for name, function in calls.items():
        number = CASES[name]
        function()  # warm-up
        figures[name] = min(timeit.repeat(function, number=number, repeat=repeats)) / number
    return figures


def fresh_interpreter(package_root, cache, arguments):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONDONTWRITEBYTECODE", "PYTHONPATH")}
    env.update(PYTHONPATH=str(package_root), PYTHONSAFEPATH="1", PYTHONPYCACHEPREFIX=str(cache))
    return subprocess.run([sys.executable, *arguments], env=env, capture_output=True, text=True, check=True,
                          cwd=cache).stdout


def show(value):
    return f"{value * 1e3:8.3f} ms" if value >= 1e-4 else f"{value * 1e6:8.2f} us"


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--rounds", type=int, default=9, help="turns of each module (default: 9)")
    options.add_argument("--cpu", type=int, help="processor to run on (default: the first allowed)")
    options.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    options.add_argument("--work", help=argparse.SUPPRESS)
    settings = options.parse_args()
    if settings.worker:
        print(json.dumps(measure_calls(5, Path(settings.work))))
        return
    cpu = settings.cpu if settings.cpu is not None else min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})  # children inherit it

    with tempfile.TemporaryDirectory(prefix="pkgrelay-bench-") as folder:
        work = Path(folder)
        # The plain module sits in a package velmor of its own, with the
        # same __init__.py, so that both imports find and run the same
        # package; bytecode is cached as an installed package's would be.
        plain_root = work / "plain-site"
        (plain_root / "velmor").mkdir(parents=True)
        shutil.copy(ROOT / "velmor" / "__init__.py", plain_root / "velmor" / "__init__.py")
        shutil.copy(PLAIN, plain_root / "velmor" / "pkgrelay.py")
        cache = work / "cache"
        cache.mkdir()
        roots = {"extension": ROOT, "plain Python": plain_root}

        imports = {name: [] for name in MODULES}
        calls = {name: {case: [] for case in CASES} for name in MODULES}
        for name in MODULES:  # writes the bytecode caches
            fresh_interpreter(roots[name], cache, ["-c", IMPORT_PROBE])
        for _ in range(settings.rounds):
            for name in MODULES:
                for _ in range(3):
                    imports[name].append(float(fresh_interpreter(roots[name], cache, ["-c", IMPORT_PROBE])))
                (work / name).mkdir(exist_ok=True)
                figures = json.loads(fresh_interpreter(roots[name], cache, [__file__, "--worker", "--work",
                                                                            str(work / name)]))
                for case, value in figures.items():
                    calls[name][case].append(value)

    rows = [("own import cost", statistics.median(imports["extension"]), statistics.median(imports["plain Python"]))]
    rows += [(case, statistics.median(calls["extension"][case]), statistics.median(calls["plain Python"][case]))
             for case in CASES]
    print(f"medians over {settings.rounds} rounds on processor {cpu}; Python {sys.version.split()[0]}")
    print(f"{'':32}{'extension':>12}{'plain Python':>14}{'ratio':>8}")
    for name, ours, theirs in rows:
        print(f"{name:32}{show(ours):>12}{show(theirs):>14}{ours / theirs:8.2f}")
    misses = []
    if rows[0][1] >= 1e-3:
        misses.append("own import cost is not under 1 ms")
    misses += [f"{name} is slower than plain Python" for name, ours, theirs in rows if ours > theirs]
    print("targets met" if not misses else "targets missed: " + "; ".join(misses))


if __name__ == "__main__":
    main()
