"""velmor: tools for publishing built Python packages."""

import sys

# `python -m velmor.pkgrelay` runs the module from a code object, which an
# extension module has none of. While -m looks for its module, sys.argv[0]
# is "-m": only then is a finder put in place that lends velmor.pkgrelay a
# loader with a code object that calls main().
_argv = getattr(sys, "argv", None)
if isinstance(_argv, list) and _argv[:1] == ["-m"]:
    from velmor._program import run_with_dash_m

    run_with_dash_m()
del _argv
