"""The Python samples of README.md and of the package page, and the output each one promises.

A sample is a fenced block marked ``python``. It is a complete program: it runs on its own and
passes the strict type checkers. Every line of it that calls ``print`` ends with a comment
holding the line that call prints, so the promised output is those comments, in order.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The README, and the package page (PyPI's long description).
DOCUMENTS = ["README.md", "README.pypi.md"]

_FENCE = re.compile(r"^```python\n(.*?)^```$", re.MULTILINE | re.DOTALL)
_PRINTED = re.compile(r"^\s*print\(.*\)  # (.*)$")


@dataclass(frozen=True)
class Sample:
    document: str  # the file name of the document, one of DOCUMENTS
    line: int  # the line of the document on which the code begins
    source: str

    @property
    def id(self) -> str:
        return f"{self.document}:{self.line}"

    @property
    def stem(self) -> str:
        """A module name for the sample's source file: readme_12, readme_pypi_12."""
        return f"{self.document.removesuffix('.md').lower().replace('.', '_')}_{self.line}"

    @property
    def output(self) -> str:
        lines = [m.group(1) for m in map(_PRINTED.match, self.source.splitlines()) if m]
        return "".join(f"{line}\n" for line in lines)


def samples() -> list[Sample]:
    found = []
    for document in DOCUMENTS:
        text = (ROOT / document).read_text(encoding="utf-8")
        found += [
            Sample(document, text.count("\n", 0, m.start(1)) + 1, m.group(1))
            for m in _FENCE.finditer(text)
        ]
    return found
