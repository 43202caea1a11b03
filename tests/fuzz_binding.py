"""Random calls of the four functions, checked against the binding rules.

Run as a script in a fresh interpreter: `fuzz_binding.py SEED CALLS`. It
draws positional and keyword arguments from many kinds of values, calls
through both of the host's call forms (a vectorcall with a tuple of keyword
names, made with ctypes so that any keyword name is possible, and a call
with a tuple and a dictionary), and compares each outcome with what the
rules say. The module's children are stubbed: no process starts. Prints a
JSON summary; exits 1 at the first outcome the rules do not allow.
"""

import collections
import ctypes
import json
import os
import random
import sys
import traceback
from pathlib import Path

from child_workspace import StubSubprocess, pkgrelay, workspace


class StrSub(str):
    pass


class ListSub(list):
    pass


class FuzzError(Exception):
    """Raised by the hostile objects below; never by the module itself."""


class RaisesOnBool:
    def __bool__(self):
        raise FuzzError("bool")


class RaisesOnEq(str):
    def __eq__(self, other):
        raise FuzzError("eq")

    __hash__ = str.__hash__


class RaisesOnHash:
    def __hash__(self):
        raise FuzzError("hash")

    def __eq__(self, other):
        raise FuzzError("eq")


SIGNATURES = {
    "parse_args": (["argv"], 0),
    "main": (["argv"], 0),
    "upload_to_pypi": (["package_dir", "destination", "repository_url", "token", "username", "password",
                        "dry_run", "skip_existing", "verbose"], 2),
}
TEXT_PARAMETERS = ["repository_url", "token", "username", "password"]


class Refused(Exception):
    """What the rules predict: the exception type and, if fixed, its text."""

    def __init__(self, kind, message=None):
        self.kind, self.message = kind, message


def refusal_kind(expected):
    """A short name for the rule that refused a call, for the summary."""
    if expected.message is None:
        return f"raised {expected.kind.__name__}"
    for marker in ("positional argument", "multiple values", "unexpected keyword", "keywords must be strings",
                   "incorrect type", "takes no keyword", "takes no arguments"):
        if marker in expected.message:
            return marker
    return expected.message


def count_error(name, too_few, shown, given):
    return Refused(TypeError, f"{name}() takes {'at least' if too_few else 'at most'} {shown} positional "
                              f"argument{'' if shown == 1 else 's'} ({given} given)")


def type_error(parameter, expected, value):
    return Refused(TypeError, f"Argument '{parameter}' has incorrect type (expected {expected}, got "
                              f"{type(value).__name__})")


def predict(name, args, keywords):
    """The refusal the rules predict for this call, or None when the body runs."""
    if name == "install_twine":
        if keywords:
            return Refused(TypeError, "install_twine() takes no keyword arguments")
        if args:
            return Refused(TypeError, f"install_twine() takes no arguments ({len(args)} given)")
        return None
    parameters, required = SIGNATURES[name]
    given = len(args)
    if given > len(parameters):
        return count_error(name, False, len(parameters), given)
    if not keywords and given < required:
        return count_error(name, True, required, given)
    bound = dict(zip(parameters, args))
    for key, value in keywords:
        if not isinstance(key, str):
            return Refused(TypeError, f"{name}() keywords must be strings")
        if isinstance(key, RaisesOnEq):
            return Refused(FuzzError)
        match = next((p for p in parameters if p == str(key)), None)
        if match is None:
            return Refused(TypeError, f"{name}() got an unexpected keyword argument '{key}'")
        if match in bound:
            return Refused(TypeError, f"{name}() got multiple values for keyword argument '{key}'")
        bound[match] = value
    for position in range(given, required):
        if parameters[position] not in bound:
            return count_error(name, True, required, position)
    if name in ("parse_args", "main"):
        argv = bound.get("argv")
        if argv is not None and type(argv) is not list:
            return type_error("argv", "list", argv)
        return None
    for flag in ("dry_run", "verbose"):
        if isinstance(bound.get(flag), RaisesOnBool):
            return Refused(FuzzError)
    if type(bound["destination"]) is not str:
        return type_error("destination", "str", bound["destination"])
    for parameter in TEXT_PARAMETERS:
        value = bound.get(parameter)
        if value is not None and type(value) is not str:
            return type_error(parameter, "str", value)
    skip = bound.get("skip_existing")
    if skip is not None and type(skip) is not bool:
        return type_error("skip_existing", "bool", skip)
    return None


# What a body may end in, once binding has let the call through.
BODY_OUTCOMES = {
    "parse_args": (SystemExit, TypeError, AttributeError, ValueError),
    "install_twine": (),
    "upload_to_pypi": (FileNotFoundError, NotADirectoryError, TypeError, AttributeError),
    "main": (SystemExit,),
}

# PyObject_Vectorcall(callable, args, nargsf, kwnames), with and without a
# tuple of keyword names.
vectorcall = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t,
                               ctypes.py_object)(("PyObject_Vectorcall", ctypes.pythonapi))
vectorcall_plain = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t,
                                     ctypes.c_void_p)(("PyObject_Vectorcall", ctypes.pythonapi))


def call_vector(function, args, keywords):
    values = list(args) + [value for _, value in keywords]
    array = (ctypes.py_object * max(len(values), 1))(*values)
    pointer = ctypes.cast(array, ctypes.c_void_p)
    if keywords:
        return vectorcall(function, pointer, len(args), tuple(key for key, _ in keywords))
    return vectorcall_plain(function, pointer, len(args), None)


def main():
    seed, calls = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    with workspace("pkgrelay-fuzz-") as work:
        seen = fuzz(rng, seed, calls, work)
    sys.stdout.write(json.dumps({"seed": seed, "calls": calls, "seen": seen}) + "\n")


def fuzz(rng, seed, calls, work):
    package = work / "velmor_package"

    values = [
        None, True, False, 0, 1, -7, 2 ** 80, 1.5, "", "test", "production", "clean", "x", "-v", "--help",
        "a" * 5000, StrSub("test"), StrSub(""), b"test", bytearray(b"x"), [], ["-v"], ["-n", "demo"],
        ["-d", "clean"], ["-d", "nowhere"], ["--token"], [1, 2], [None], ["-h"], ListSub(), ListSub(["-v"]),
        (), ("-v",), {}, {"a": 1}, set(), Path("/nonexistent"), package, Path("empty"), Path(work),
        object(), RaisesOnBool(), RaisesOnEq("token"), RaisesOnHash(), StubSubprocess, print, 1j,
    ]
    names = ["argv", "package_dir", "destination", "repository_url", "token", "username", "password",
             "dry_run", "skip_existing", "verbose", "nope", "", "args", "x" * 300, StrSub("argv"),
             StrSub("destination"), StrSub("verbose"), RaisesOnEq("token"), 1, b"argv", None, RaisesOnHash()]
    functions = ["parse_args", "install_twine", "upload_to_pypi", "main"]
    seen = collections.Counter()

    for number in range(calls):
        name = rng.choice(functions)
        function = getattr(pkgrelay, name)
        count = rng.choice([0, 1, 2, 2, 3, 9, 10]) if rng.random() < 0.9 else rng.randint(11, 40)
        args = [rng.choice(values) for _ in range(count)]
        keywords = [(rng.choice(names), rng.choice(values)) for _ in range(rng.choice([0, 0, 1, 2, 3, 9]))]
        if name == "upload_to_pypi" and rng.random() < 0.5:
            # Mostly well-formed calls, so that the body runs often.
            args = [rng.choice([package, Path("empty"), Path("/nonexistent")]),
                    rng.choice(["test", "production", "clean", "Test"])]
            keywords = [(k, v) for k, v in keywords if isinstance(k, str)][:2]
        form = rng.choice(["vector", "dict"])
        if form == "dict":
            try:
                dictionary = dict(keywords)
            except FuzzError:
                continue  # the dictionary itself cannot be made
            keywords = list(dictionary.items())
            if any(not isinstance(key, str) for key in dictionary):
                expected = Refused(TypeError, "keywords must be strings")
            else:
                expected = predict(name, args, keywords)
        else:
            expected = predict(name, args, keywords)

        start = os.getcwd()
        outcome = None
        try:
            if form == "dict":
                result = function(*args, **dictionary)
            else:
                result = call_vector(function, args, keywords)
        except BaseException as error:  # noqa: B902 - every outcome is checked
            outcome = error
        if os.getcwd() != start:
            fail(seed, number, name, args, keywords, form, "working directory changed", outcome)
        if expected is not None:
            if not isinstance(outcome, expected.kind) or (
                    expected.message is not None and str(outcome) != expected.message):
                fail(seed, number, name, args, keywords, form, f"expected {expected.kind.__name__}: "
                                                               f"{expected.message}", outcome)
            seen["refused: " + refusal_kind(expected)] += 1
        elif outcome is None:
            seen[f"{name} returned"] += 1
        elif isinstance(outcome, BODY_OUTCOMES[name]):
            if not isinstance(outcome, SystemExit):
                entries = [e.name for e in traceback.extract_tb(outcome.__traceback__)]
                if f"pkgrelay.{name}" not in entries:
                    fail(seed, number, name, args, keywords, form, "no traceback entry", outcome)
            seen[f"{name} raised {type(outcome).__name__}"] += 1
        else:
            fail(seed, number, name, args, keywords, form, "outcome outside the rules", outcome)
        sys.stdout.seek(0)
        sys.stdout.truncate()

    return seen


def fail(seed, number, name, args, keywords, form, what, outcome):
    sys.__stdout__.write(json.dumps({
        "seed": seed, "call": number, "function": name, "form": form, "problem": what,
        "args": [repr(a)[:80] for a in args], "keywords": [(repr(k)[:40], repr(v)[:40]) for k, v in keywords],
        "outcome": repr(outcome)[:300],
    }) + "\n")
    sys.exit(1)


if __name__ == "__main__":
    main()
