"""The Python samples of the README, the package page and the documentation site, and the output
each one promises.

A sample is a fenced block marked ``python``, found by sybil's MyST parser (the site's own
Markdown). It is a complete program: it runs on its own and passes the strict type checkers.
Every line of it that calls ``print`` ends with a comment holding the line that call prints, so
the promised output is those comments, in order.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

from sybil import Sybil
from sybil.parsers.myst import CodeBlockParser

ROOT = Path(__file__).resolve().parent.parent
# The README, the package page (PyPI's long description) and every page of the site.
DOCUMENTS = [
    "README.md",
    "README.pypi.md",
    *sorted(
        str(path.relative_to(ROOT))
        for path in (ROOT / "docs").rglob("*.md")
        if not any(part.startswith("_") for part in path.relative_to(ROOT).parts)
    ),
]

_PRINTED = re.compile(r"^\s*print\(.*\)  # (.*)$")
# The samples are collected here, not by sybil's own pytest plugin: the type checkers of
# test_typing read the same list. The evaluator is never called.
_PARSER = Sybil(parsers=[CodeBlockParser(language="python", evaluator=lambda example: None)])


@dataclass(frozen=True)
class Sample:
    document: str  # the path of the document from the checkout's root, one of DOCUMENTS
    line: int  # the line of the document on which the code begins
    source: str

    @property
    def id(self) -> str:
        return f"{self.document}:{self.line}"

    @property
    def stem(self) -> str:
        """A module name for the sample's source file: readme_12, readme_pypi_12,
        docs_concepts_40."""
        document = re.sub(r"[^a-z0-9]+", "_", self.document.removesuffix(".md").lower())
        return f"{document}_{self.line}"

    @property
    def output(self) -> str:
        lines = [m.group(1) for m in map(_PRINTED.match, self.source.splitlines()) if m]
        return "".join(f"{line}\n" for line in lines)


def samples() -> list[Sample]:
    return [
        Sample(document, example.line + 1, str(example.parsed))
        for document in DOCUMENTS
        for example in _PARSER.parse(ROOT / document)
    ]
