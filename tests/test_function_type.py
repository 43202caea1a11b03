"""The module's function objects: attributes, signatures, docstrings and
the behaviour they share with Python functions."""

import copy
import inspect
import pickle
import types
import warnings
import weakref

import pytest

from conftest import check_python

DOCS = {
    "parse_args": (
        "\n    Parse command line arguments.\n    \n    Args:\n"
        "        argv: Optional list of command line arguments (defaults to sys.argv)\n        \n"
        "    Returns:\n        Parsed arguments namespace\n    "
    ),
    "install_twine": (
        "\n    Install or upgrade twine package.\n    \n    Raises:\n"
        "        subprocess.CalledProcessError: If twine installation fails\n    "
    ),
    "upload_to_pypi": (
        "\n    Upload package to PyPI or TestPyPI.\n    \n    Args:\n"
        "        package_dir: Directory containing the dist folder\n"
        "        destination: 'test' for TestPyPI, 'production' for PyPI\n"
        "        repository_url: Custom repository URL (overrides destination)\n"
        "        token: PyPI API token\n"
        "        username: PyPI username\n"
        "        password: PyPI password\n"
        "        dry_run: If True, validate but don't upload\n"
        "        skip_existing: Skip files that already exist (None = auto-detect based on destination)\n"
        "        verbose: Enable verbose output\n        \n"
        "    Raises:\n"
        "        FileNotFoundError: If dist directory doesn't exist\n"
        "        subprocess.CalledProcessError: If upload fails\n    "
    ),
    "main": (
        "\n    Main function to upload package to PyPI.\n    \n    Args:\n"
        "        argv: Optional command line arguments (defaults to sys.argv)\n    "
    ),
}

SIGNATURES = {
    "parse_args": "(argv: 'Optional[List[str]]' = None) -> 'argparse.Namespace'",
    "install_twine": "() -> 'None'",
    "upload_to_pypi": (
        "(package_dir: 'Path', destination: 'str', repository_url: 'Optional[str]' = None, "
        "token: 'Optional[str]' = None, username: 'Optional[str]' = None, password: 'Optional[str]' = None, "
        "dry_run: 'bool' = False, skip_existing: 'Optional[bool]' = None, verbose: 'bool' = False) -> 'None'"
    ),
    "main": "(argv: 'Optional[List[str]]' = None) -> 'None'",
}

CODE = {
    "parse_args": (1, ("argv", "parser")),
    "install_twine": (0, ("e",)),
    "upload_to_pypi": (9, ("package_dir", "destination", "repository_url", "token", "username", "password",
                           "dry_run", "skip_existing", "verbose", "dist_dir", "command", "env", "e")),
    "main": (1, ("argv", "args", "project_name", "package_folder_name", "destination", "verbose", "root_cwd",
                 "package_folder_path", "previous_cwd", "e")),
}

DEFAULTS = {
    "parse_args": (None,),
    "install_twine": None,
    "upload_to_pypi": (None, None, None, None, False, None, False),
    "main": (None,),
}

ANNOTATIONS = {
    "parse_args": {"argv": "Optional[List[str]]", "return": "argparse.Namespace"},
    "install_twine": {"return": "None"},
    "upload_to_pypi": {
        "package_dir": "Path", "destination": "str", "repository_url": "Optional[str]", "token": "Optional[str]",
        "username": "Optional[str]", "password": "Optional[str]", "dry_run": "bool",
        "skip_existing": "Optional[bool]", "verbose": "bool", "return": "None",
    },
    "main": {"argv": "Optional[List[str]]", "return": "None"},
}


@pytest.fixture(params=list(DOCS))
def function(request, pkgrelay):
    return getattr(pkgrelay, request.param)


def test_attributes(function, pkgrelay):
    name = function.__name__
    assert name in DOCS
    assert function.__qualname__ == name
    assert function.__module__ == "pkgrelay"
    assert function.__doc__ == DOCS[name]
    assert function.__globals__ is vars(pkgrelay)
    assert function.__closure__ is None
    assert function.__kwdefaults__ is None
    assert function.__defaults__ == DEFAULTS[name]
    assert function.__annotations__ == ANNOTATIONS[name]
    assert list(function.__annotations__) == list(ANNOTATIONS[name])
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert repr(function) == f"<function {name} at {id(function):#x}>"


def test_code_object_describes_the_signature(function):
    code = function.__code__
    argcount, varnames = CODE[function.__name__]
    assert isinstance(code, types.CodeType)
    assert (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount) == (argcount, 0, 0)
    assert code.co_varnames == varnames
    assert (code.co_filename, code.co_name, code.co_qualname) == ("velmor/pkgrelay",) + (function.__name__,) * 2
    assert not code.co_flags & (inspect.CO_VARARGS | inspect.CO_VARKEYWORDS)


def test_signature_parameters_are_positional_or_keyword(pkgrelay):
    parameters = inspect.signature(pkgrelay.upload_to_pypi).parameters
    assert [p.kind for p in parameters.values()] == [inspect.Parameter.POSITIONAL_OR_KEYWORD] * 9
    import pydoc

    assert "upload_to_pypi(package_dir: 'Path', destination: 'str'" in pydoc.render_doc(
        pkgrelay.upload_to_pypi, renderer=pydoc.plaintext)


def test_read_only_attributes(function):
    for attribute in ("__globals__", "__closure__", "__code__"):
        with pytest.raises(AttributeError):
            setattr(function, attribute, None)


def test_name_and_qualname_take_only_str(pkgrelay):
    f = pkgrelay.install_twine
    try:
        for attribute in ("__name__", "__qualname__"):
            with pytest.raises(TypeError, match=f"{attribute} must be set to a string object"):
                setattr(f, attribute, 42)
            with pytest.raises(TypeError):
                delattr(f, attribute)
            setattr(f, attribute, "renamed")
            assert getattr(f, attribute) == "renamed"
        assert repr(f).startswith("<function renamed at ")
    finally:
        f.__name__ = f.__qualname__ = "install_twine"


def test_doc_and_module_are_assignable(pkgrelay):
    f = pkgrelay.install_twine
    try:
        f.__doc__ = "other"
        f.__module__ = "elsewhere"
        assert (f.__doc__, f.__module__) == ("other", "elsewhere")
        del f.__doc__
        assert f.__doc__ is None
    finally:
        f.__doc__ = DOCS["install_twine"]
        f.__module__ = "pkgrelay"


def test_defaults_assignment_warns_and_does_not_change_calls():
    out = check_python(
        """
        import warnings
        import velmor.pkgrelay as m
        f = m.upload_to_pypi
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            f.__defaults__ = (None, None, None, None, True, True, True)
            print(f.__defaults__)
            f.__kwdefaults__ = {"x": 1}
            print(f.__kwdefaults__)
            del f.__defaults__
            print(f.__defaults__)
            f.__kwdefaults__ = None
        for w in caught:
            print(w.category.__name__, w.message)
        for bad in ([1], "x"):
            try:
                f.__defaults__ = bad
            except TypeError as error:
                print(error)
        try:
            f.__kwdefaults__ = (1,)
        except TypeError as error:
            print(error)
        import inspect
        f.__defaults__ = (None, None, None, None, True, True, True)
        print(inspect.signature(f).parameters["verbose"].default)
        """
    )
    assert out.splitlines() == [
        "(None, None, None, None, True, True, True)",
        "{'x': 1}",
        "None",
        "RuntimeWarning changes to __defaults__ of a pkgrelay function do not affect the values used in calls",
        "RuntimeWarning changes to __kwdefaults__ of a pkgrelay function do not affect the values used in calls",
        "RuntimeWarning changes to __defaults__ of a pkgrelay function do not affect the values used in calls",
        "RuntimeWarning changes to __kwdefaults__ of a pkgrelay function do not affect the values used in calls",
        "__defaults__ must be set to a tuple object",
        "__defaults__ must be set to a tuple object",
        "__kwdefaults__ must be set to a dict object",
        "True",
    ]


def test_defaults_warning_as_error_keeps_the_old_value(pkgrelay):
    f = pkgrelay.main
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            f.__defaults__ = ("other",)
    assert f.__defaults__ == (None,)


def test_annotations_and_dict(pkgrelay):
    f = pkgrelay.parse_args
    assert f.__annotations__ is f.__annotations__
    with pytest.raises(TypeError, match="__annotations__ must be set to a dict object"):
        f.__annotations__ = ["x"]
    assert f.__dict__ == {}
    f.marker = 1
    try:
        assert f.__dict__ == {"marker": 1}
        assert vars(f) is f.__dict__
    finally:
        del f.marker


def test_bound_method_pickle_copy_weakref(pkgrelay):
    class Holder:
        method = pkgrelay.parse_args

    holder = Holder()
    bound = holder.method
    assert isinstance(bound, types.MethodType)
    assert bound.__func__ is pkgrelay.parse_args and bound.__self__ is holder
    assert Holder.method is pkgrelay.parse_args
    # Called through the instance, the instance is the one positional argument.
    with pytest.raises(TypeError, match="Argument 'argv' has incorrect type .expected list, got Holder."):
        bound()

    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(pkgrelay.upload_to_pypi, protocol)) is pkgrelay.upload_to_pypi
    assert copy.copy(pkgrelay.main) is pkgrelay.main and copy.deepcopy(pkgrelay.main) is pkgrelay.main

    reference = weakref.ref(pkgrelay.install_twine)
    assert reference() is pkgrelay.install_twine


def test_function_type_cannot_be_instantiated(pkgrelay):
    with pytest.raises(TypeError):
        type(pkgrelay.main)()
