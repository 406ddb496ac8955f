"""Refuses a free-threaded CPython, before the build compiles anything.

The build runs this with the interpreter it builds the module for. It prints nothing and exits 0
for a CPython with the global interpreter lock; for a free-threaded one (``Py_GIL_DISABLED`` in its
build configuration) it prints why tarv cannot be built there and exits 1.
"""

import sys
import sysconfig

# One line per paragraph: CMake wraps the text of an error to its own width and sets paragraphs
# apart.
PARAGRAPHS = [
    "tarv supports only the builds of CPython with the global interpreter lock (GIL) for now,"
    " and {interpreter} (CPython {version}) is a free-threaded build: Py_GIL_DISABLED is set in"
    " its build configuration.",
    "Why: tarv is built for the stable ABI of CPython 3.11 (abi3), which a free-threaded"
    " interpreter cannot use; the free-threaded stable ABI that CPython 3.15 introduces needs a"
    " different module export and object layout, which tarv does not have yet. The module also"
    " keeps pools of spare instances and records that only the interpreter lock guards.",
    "Install tarv into a CPython with the GIL instead (for example python3.13 rather than"
    " python3.13t).",
]


def main() -> int:
    if not sysconfig.get_config_var("Py_GIL_DISABLED"):
        return 0
    version = ".".join(map(str, sys.version_info[:3]))
    reason = "\n".join(PARAGRAPHS).format(interpreter=sys.executable, version=version)
    sys.stderr.write(reason + "\n")
    return 1


if __name__ == "__main__":
    sys.exit(main())
