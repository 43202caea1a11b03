"""Lets `python -m velmor.pkgrelay ARGS` run a publishing run on ARGS.

runpy asks the loader of the module named after -m for a code object and
runs it as __main__. The extension module keeps its own loader for
everything else; this one adds get_code, whose code imports the module and
calls main(), so the process ends with main's outcome: status 0 after a
successful run, 1 after a handled failure, the parser's status for help and
bad options.
"""

import sys
from importlib.machinery import ExtensionFileLoader, PathFinder

MODULE = "velmor.pkgrelay"
PROGRAM = "import velmor.pkgrelay\nvelmor.pkgrelay.main()\n"


class ProgramLoader(ExtensionFileLoader):
    def get_code(self, fullname):
        return compile(PROGRAM, f"<{MODULE}>", "exec")


class ProgramFinder:
    """Answers the one lookup that -m makes for the module, then steps aside."""

    @classmethod
    def find_spec(cls, fullname, path=None, target=None):
        if fullname != MODULE:
            return None
        if cls in sys.meta_path:
            sys.meta_path.remove(cls)
        spec = PathFinder.find_spec(fullname, path, target)
        if spec is not None and type(spec.loader) is ExtensionFileLoader:
            spec.loader = ProgramLoader(spec.loader.name, spec.loader.path)
        return spec


def run_with_dash_m():
    if ProgramFinder not in sys.meta_path:
        sys.meta_path.insert(0, ProgramFinder)
