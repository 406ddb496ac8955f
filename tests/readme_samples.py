"""The Python samples of README.md, and the output each one promises.

A sample is a fenced block marked ``python``. It is a complete program: it runs on its own and
passes the strict type checkers. Every line of it that calls ``print`` ends with a comment
holding the line that call prints, so the promised output is those comments, in order.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

README = Path(__file__).resolve().parent.parent / "README.md"

_FENCE = re.compile(r"^```python\n(.*?)^```$", re.MULTILINE | re.DOTALL)
_PRINTED = re.compile(r"^\s*print\(.*\)  # (.*)$")


@dataclass(frozen=True)
class Sample:
    line: int  # the line of README.md on which the code begins
    source: str

    @property
    def id(self) -> str:
        return f"README.md:{self.line}"

    @property
    def stem(self) -> str:
        """A module name for the sample's source file."""
        return f"readme_{self.line}"

    @property
    def output(self) -> str:
        lines = [m.group(1) for m in map(_PRINTED.match, self.source.splitlines()) if m]
        return "".join(f"{line}\n" for line in lines)


def samples() -> list[Sample]:
    text = README.read_text(encoding="utf-8")
    return [Sample(text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in _FENCE.finditer(text)]
