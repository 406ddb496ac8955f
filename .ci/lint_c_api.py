"""Rejects a direct call of the interpreter's C API in the classes and the module.

The classes (`py/objects`) and the module (`py/mod`) reach the interpreter only through the binding
layer's typed wrappers (`boundary/door/interpreter.hpp`), which apply its rules once: the
meeting of a null, the deferral of module-detected errors. A call written
there directly would bypass them. Names of types and flags (`PyObject`, `PyTypeObject`,
`PyMethodDef`, `PyType_Slot`, `METH_FASTCALL`, `Py_tp_repr`, ...) are not calls and pass; so do the
collector's visit macro, which a traversal function must use, and the definition of the module's one
exported entry point. Prints each offending line and exits 1 if there is any."""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CHECKED = ROOT / "bindings" / "python" / "src" / "py"
CALL = re.compile(r"\b(_?Py[A-Za-z_]\w*)\s*\(")
ALLOWED = {"Py_VISIT", "PyInit__tarv"}


def strip_comments_and_strings(text: str) -> str:
    """The text with comments, string and character literals blanked, keeping line numbers."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def main() -> int:
    found = 0
    for path in sorted(CHECKED.rglob("*.[ch]pp")):
        code = strip_comments_and_strings(path.read_text())
        for number, line in enumerate(code.splitlines(), start=1):
            for match in CALL.finditer(line):
                name = match.group(1)
                if name in ALLOWED:
                    continue
                found += 1
                print(
                    f"{path.relative_to(ROOT)}:{number}: {name}(...) called directly; "
                    "use a wrapper of bindings/python/src/boundary/door/interpreter.hpp"
                )
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
