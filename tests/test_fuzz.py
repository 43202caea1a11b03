"""A bounded, seeded fuzz run of argument binding (tests/fuzz_binding.py).
PKGRELAY_FUZZ_SEED repeats a run; the seed is printed either way."""

import json
import os
import random

from conftest import SANITIZED, TESTS, run_python

CALLS = 20_000 if SANITIZED else 100_000


def test_fuzz_argument_binding():
    seed = int(os.environ.get("PKGRELAY_FUZZ_SEED") or random.randrange(2 ** 32))
    print(f"fuzz seed: {seed}")
    result = run_python(f"import runpy, sys; sys.argv = ['fuzz', '{seed}', '{CALLS}']; "
                        f"runpy.run_path({str(TESTS / 'fuzz_binding.py')!r}, run_name='__main__')", timeout=1800)
    assert result.returncode == 0, f"seed {seed}: {result.stdout}\n{result.stderr[-3000:]}"
    summary = json.loads(result.stdout)
    assert summary["calls"] == CALLS
    seen = summary["seen"]
    # Every rule was exercised, and every body was reached.
    for kind in ("positional argument", "multiple values", "unexpected keyword", "keywords must be strings",
                 "incorrect type", "takes no keyword", "takes no arguments", "raised FuzzError"):
        assert seen.get(f"refused: {kind}", 0) > 0, (seed, kind, seen)
    for name in ("parse_args", "install_twine", "upload_to_pypi", "main"):
        assert seen.get(f"{name} returned", 0) > 0, (seed, name, seen)
