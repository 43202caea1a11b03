"""Memory: the suite runs against the build it names, and repeated use of
the functions does not grow the interpreter's allocations."""

import pytest

from conftest import PACKAGE_ROOT, SANITIZED, check_python


def test_suite_runs_against_the_named_build(pkgrelay):
    assert pkgrelay.__file__.startswith(str(PACKAGE_ROOT / "velmor"))
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    assert ("libasan" in mapped) == SANITIZED
    # Children see the same build.
    out = check_python("import velmor.pkgrelay as m; print(m.__file__)")
    assert out.strip() == pkgrelay.__file__


def test_repeated_calls_and_attribute_access_do_not_grow_allocations():
    # pymalloc counts blocks; the sanitized run's PYTHONMALLOC=malloc does not.
    out = check_python(
        """
        import gc, inspect, sys
        import velmor.pkgrelay as m
        functions = [m.parse_args, m.install_twine, m.upload_to_pypi, m.main]

        def refuse(call):
            try:
                call()
            except TypeError:
                pass

        def work():
            for f in functions:
                (f.__name__, f.__qualname__, f.__module__, f.__doc__, f.__globals__, f.__closure__,
                 f.__code__, f.__defaults__, f.__kwdefaults__, f.__annotations__, f.__dict__, repr(f))
                inspect.signature(f)
            refuse(lambda: m.upload_to_pypi(1))
            refuse(lambda: m.upload_to_pypi("p", None))
            refuse(lambda: m.parse_args((1,)))
            refuse(lambda: m.main([], []))
            refuse(lambda: m.main(args=1))
            refuse(lambda: m.install_twine(1))
            refuse(lambda: m.install_twine(x=1))

        for _ in range(200):
            work()
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(3000):
            work()
        gc.collect()
        print(sys.getallocatedblocks() - before)
        """,
        env={"PYTHONMALLOC": "pymalloc"},
    )
    assert int(out) < 50, f"allocated blocks grew by {out.strip()}"
