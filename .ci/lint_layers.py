"""Rejects an include that points up the layers of the C++ code, and two units including each other.

The layers, lowest first, are LAYERS below: a file may include files of its own layer and of the
layers below it, never of one above. A unit is a header with its source (`raising.hpp` and
`raising.cpp`); no two units may include each other, whatever their layers. Quoted includes only:
`"engine/..."` from the repository's root, the rest from `bindings/python/src`. Prints each offence
and exits 1 if there is any."""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ROOT / "bindings" / "python" / "src"

# Lowest first. The engine knows nothing of Python; in the binding layer, references and results,
# the cells made once, the failures and their raising, the door to the interpreter's C API, the
# entry frame and the call binding, the lives of instances; then the classes and the module.
LAYERS = [
    "engine",
    "engine/tests",
    "boundary/core",
    "boundary/once",
    "boundary/failures",
    "boundary/door",
    "boundary/entry",
    "boundary/lifetime",
    "py/objects",
    "py/mod",
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def name_of(path: pathlib.Path) -> str:
    """The path as the includes spell it."""
    if path.is_relative_to(SOURCES):
        return path.relative_to(SOURCES).as_posix()
    return path.relative_to(ROOT).as_posix()


def layer_of(name: str) -> int:
    """The index in LAYERS of the deepest layer holding `name`."""
    folder = name.rsplit("/", 1)[0]
    matches = [
        i for i, layer in enumerate(LAYERS) if folder == layer or folder.startswith(layer + "/")
    ]
    if not matches:
        raise SystemExit(f"{name}: in no layer of .ci/lint_layers.py")
    return max(matches, key=lambda i: len(LAYERS[i]))


def main() -> int:
    files = sorted(p for top in (ROOT / "engine", SOURCES) for p in top.rglob("*.[ch]pp"))
    includes: dict[str, set[str]] = {}  # unit -> units it includes
    found = 0
    for path in files:
        name = name_of(path)
        unit = name.rsplit(".", 1)[0]
        for included in INCLUDE.findall(path.read_text()):
            if layer_of(included) > layer_of(name):
                found += 1
                print(f"{path.relative_to(ROOT)}: includes {included}, a layer above its own")
            target = included.rsplit(".", 1)[0]
            if target != unit:
                includes.setdefault(unit, set()).add(target)
    for unit, targets in sorted(includes.items()):
        for target in sorted(targets):
            if unit < target and unit in includes.get(target, set()):
                found += 1
                print(f"{unit} and {target} include each other")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
