"""Argument binding of the four functions: counts, keywords, defaults, truth
conversions, exact type tests, the messages and which refusals carry a
traceback entry. Every refused call must stop before the body."""

import ctypes
import traceback
from pathlib import Path

import pytest

from conftest import check_python


class StrSub(str):
    pass


class ListSub(list):
    pass


class Explodes:
    def __bool__(self):
        raise ZeroDivisionError("truth test")


def plain_call(function, args, kwargs):
    """function(a0, a1, ..., k=v, ...): the vectorcall entry with keyword names."""
    text = ", ".join([f"_a[{i}]" for i in range(len(args))] + [f"{k}=_k[{k!r}]" for k in kwargs])
    return eval(f"_f({text})", {"_f": function, "_a": args, "_k": kwargs})


def star_call(function, args, kwargs):
    """function(*args, **kwargs): the tuple-and-dict entry."""
    return function(*args, **kwargs)


def our_entries(error):
    return [e.name for e in traceback.extract_tb(error.__traceback__) if e.filename == "velmor/pkgrelay"]


P = Path("/nonexistent")
UPLOAD_ENTRY = ["pkgrelay.upload_to_pypi"]

# (function, positional, keywords, message, traceback entries of the module)
REFUSALS = [
    ("parse_args", ([], []), {}, "parse_args() takes at most 1 positional argument (2 given)",
     ["pkgrelay.parse_args"]),
    ("parse_args", ([],), {"argv": []}, "parse_args() got multiple values for keyword argument 'argv'",
     ["pkgrelay.parse_args"]),
    ("parse_args", (), {"args": []}, "parse_args() got an unexpected keyword argument 'args'",
     ["pkgrelay.parse_args"]),
    ("parse_args", (("-v",),), {}, "Argument 'argv' has incorrect type (expected list, got tuple)", []),
    ("parse_args", (), {"argv": "-v"}, "Argument 'argv' has incorrect type (expected list, got str)", []),
    ("install_twine", (1,), {}, "install_twine() takes no arguments (1 given)", []),
    ("install_twine", (1, 2, 3), {}, "install_twine() takes no arguments (3 given)", []),
    ("install_twine", (), {"x": 1}, "install_twine() takes no keyword arguments", []),
    ("install_twine", (1,), {"x": 1}, "install_twine() takes no keyword arguments", []),
    ("upload_to_pypi", (), {}, "upload_to_pypi() takes at least 2 positional arguments (0 given)", UPLOAD_ENTRY),
    ("upload_to_pypi", (P,), {}, "upload_to_pypi() takes at least 2 positional arguments (1 given)", UPLOAD_ENTRY),
    ("upload_to_pypi", (P,) * 10, {}, "upload_to_pypi() takes at most 9 positional arguments (10 given)",
     UPLOAD_ENTRY),
    ("upload_to_pypi", (P,) * 10, {"nope": 1}, "upload_to_pypi() takes at most 9 positional arguments (10 given)",
     UPLOAD_ENTRY),
    ("upload_to_pypi", (), {"destination": "test"},
     "upload_to_pypi() takes at least 2 positional arguments (0 given)", UPLOAD_ENTRY),
    ("upload_to_pypi", (P,), {"token": "t"}, "upload_to_pypi() takes at least 2 positional arguments (1 given)",
     UPLOAD_ENTRY),
    ("upload_to_pypi", (P, "test"), {"package_dir": P},
     "upload_to_pypi() got multiple values for keyword argument 'package_dir'", UPLOAD_ENTRY),
    ("upload_to_pypi", (P, "test"), {"nope": 1}, "upload_to_pypi() got an unexpected keyword argument 'nope'",
     UPLOAD_ENTRY),
    # The first refused keyword ends the binding: 'package_dir' after it is not looked at.
    ("upload_to_pypi", (P, "test"), {"nope": 1, "package_dir": P},
     "upload_to_pypi() got an unexpected keyword argument 'nope'", UPLOAD_ENTRY),
    ("upload_to_pypi", (P, None), {}, "Argument 'destination' has incorrect type (expected str, got NoneType)", []),
    ("upload_to_pypi", (P, b"test"), {}, "Argument 'destination' has incorrect type (expected str, got bytes)", []),
    ("upload_to_pypi", (P, "test"), {"repository_url": 1},
     "Argument 'repository_url' has incorrect type (expected str, got int)", []),
    ("upload_to_pypi", (P, "test", None, ["t"]), {}, "Argument 'token' has incorrect type (expected str, got list)",
     []),
    ("upload_to_pypi", (P, "test"), {"username": P},
     "Argument 'username' has incorrect type (expected str, got PosixPath)", []),
    ("upload_to_pypi", (P, "test"), {"password": 1.5},
     "Argument 'password' has incorrect type (expected str, got float)", []),
    ("upload_to_pypi", (P, "test"), {"skip_existing": 1},
     "Argument 'skip_existing' has incorrect type (expected bool, got int)", []),
    ("upload_to_pypi", (P, "test"), {"skip_existing": "yes"},
     "Argument 'skip_existing' has incorrect type (expected bool, got str)", []),
    # Type tests run in parameter order: destination before skip_existing.
    ("upload_to_pypi", (P, 1), {"skip_existing": 1},
     "Argument 'destination' has incorrect type (expected str, got int)", []),
    ("main", ([], []), {}, "main() takes at most 1 positional argument (2 given)", ["pkgrelay.main"]),
    ("main", (), {"args": []}, "main() got an unexpected keyword argument 'args'", ["pkgrelay.main"]),
    ("main", ([],), {"argv": None}, "main() got multiple values for keyword argument 'argv'", ["pkgrelay.main"]),
    ("main", (("-v",),), {}, "Argument 'argv' has incorrect type (expected list, got tuple)", []),
]


@pytest.mark.parametrize("call", [plain_call, star_call])
@pytest.mark.parametrize("name, args, kwargs, message, entries", REFUSALS)
def test_refusals(pkgrelay, call, name, args, kwargs, message, entries):
    with pytest.raises(TypeError) as caught:
        call(getattr(pkgrelay, name), args, kwargs)
    assert str(caught.value) == message
    assert our_entries(caught.value) == entries
    assert not getattr(caught.value, "__notes__", None)


@pytest.mark.parametrize("call", [plain_call, star_call])
@pytest.mark.parametrize(
    "name, args, kwargs, message",
    [
        ("parse_args", (ListSub(["-v"]),), {}, "Argument 'argv' has incorrect type (expected list, got ListSub)"),
        ("main", (), {"argv": ListSub()}, "Argument 'argv' has incorrect type (expected list, got ListSub)"),
        ("upload_to_pypi", (P, StrSub("test")), {},
         "Argument 'destination' has incorrect type (expected str, got StrSub)"),
        ("upload_to_pypi", (P, "test"), {"token": StrSub("t")},
         "Argument 'token' has incorrect type (expected str, got StrSub)"),
    ],
)
def test_subclass_of_the_expected_type_gets_a_note(pkgrelay, call, name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        call(getattr(pkgrelay, name), args, kwargs)
    assert str(caught.value) == message
    [note] = caught.value.__notes__
    assert "subclasses of built-in types" in note and "annotated parameters" in note
    assert our_entries(caught.value) == []


def test_truth_conversions_run_before_the_type_tests(pkgrelay):
    # A dry_run whose truth test raises wins over a wrong destination.
    with pytest.raises(ZeroDivisionError) as caught:
        pkgrelay.upload_to_pypi(P, None, dry_run=Explodes())
    assert our_entries(caught.value) == UPLOAD_ENTRY
    with pytest.raises(ZeroDivisionError) as caught:
        pkgrelay.upload_to_pypi(P, None, None, None, None, None, False, None, Explodes())
    assert our_entries(caught.value) == UPLOAD_ENTRY
    # An omitted dry_run is not converted: the type test speaks.
    with pytest.raises(TypeError, match="'destination'"):
        pkgrelay.upload_to_pypi(P, None, verbose=False)


def test_str_subclass_keyword_binds_its_parameter(pkgrelay):
    namespace = star_call(pkgrelay.parse_args, (), {StrSub("argv"): ["-n", "sub"]})
    assert namespace.name == "sub"
    with pytest.raises(TypeError, match="multiple values for keyword argument 'argv'"):
        pkgrelay.parse_args([], **{StrSub("argv"): []})


def test_str_subclass_keyword_comparison_that_raises_propagates(pkgrelay):
    class Hostile(str):
        def __eq__(self, other):
            raise LookupError("no comparing")

        __hash__ = str.__hash__

    with pytest.raises(LookupError) as caught:
        pkgrelay.parse_args(**{Hostile("argv"): []})
    assert our_entries(caught.value) == ["pkgrelay.parse_args"]
    # After a refused keyword, a hostile one is never compared.
    with pytest.raises(TypeError, match="unexpected keyword argument 'nope'"):
        pkgrelay.parse_args(**{"nope": 1, Hostile("argv"): []})


def test_keyword_names_that_are_not_strings(pkgrelay):
    # The tuple-and-dict form refuses the dictionary as the host does.
    with pytest.raises(TypeError) as caught:
        pkgrelay.parse_args(**{1: []})
    assert str(caught.value) == "keywords must be strings"
    # The vectorcall form with a non-str keyword name (reachable from C).
    vectorcall = ctypes.pythonapi.PyObject_Vectorcall
    vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object]
    vectorcall.restype = ctypes.py_object
    for name in ("parse_args", "main", "upload_to_pypi"):
        values = (ctypes.py_object * 1)([])
        with pytest.raises(TypeError) as caught:
            vectorcall(getattr(pkgrelay, name), ctypes.cast(values, ctypes.c_void_p), 0, (7,))
        assert str(caught.value) == f"{name}() keywords must be strings"
        assert our_entries(caught.value) == [f"pkgrelay.{name}"]
    # An empty tuple of keyword names is no keywords at all.
    values = (ctypes.py_object * 1)(["-v"])
    assert vectorcall(pkgrelay.parse_args, ctypes.cast(values, ctypes.c_void_p), 1, ()).verbose is True
    with pytest.raises(TypeError, match=r"install_twine\(\) takes no arguments \(1 given\)"):
        vectorcall(pkgrelay.install_twine, ctypes.cast(values, ctypes.c_void_p), 1, ())


@pytest.mark.parametrize("call", [plain_call, star_call])
def test_accepted_forms_reach_the_body(pkgrelay, call):
    assert call(pkgrelay.parse_args, (["-v"],), {}).verbose is True
    assert call(pkgrelay.parse_args, (), {"argv": ["-n", "kw"]}).name == "kw"


def test_refused_calls_read_no_module_global():
    # With every global the bodies use gone, a refusal is still the
    # TypeError: binding never reads a module-level name.
    out = check_python(
        """
        import velmor.pkgrelay as m
        for name in ("argparse", "logger", "sys", "subprocess", "os", "Path", "logging"):
            delattr(m, name)
        calls = [
            lambda: m.parse_args([], []), lambda: m.parse_args(()), lambda: m.main(args=1),
            lambda: m.install_twine(1), lambda: m.install_twine(x=1), lambda: m.upload_to_pypi(1),
            lambda: m.upload_to_pypi(1, None), lambda: m.upload_to_pypi(1, "test", skip_existing=0),
        ]
        for call in calls:
            try:
                call()
            except TypeError as error:
                print("TypeError")
        """
    )
    assert out.split() == ["TypeError"] * 8
