#!/usr/bin/env python3
"""Makes the package page (README.pypi.md, the long description on PyPI) from README.md.

    python docs/package_page.py           # writes README.pypi.md
    python docs/package_page.py --check   # exits 1 if README.pypi.md is not what it would write

PyPI shows the page without the repository, so it is the README less what leads into the
repository: the section "Documentation" is left out, and every other link to a file of the
repository becomes its plain text.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
README, PAGE = ROOT / "README.md", ROOT / "README.pypi.md"

_REPOSITORY_ONLY = ("Documentation",)
_RELATIVE_LINK = re.compile(r"\[([^]]+)\]\((?![a-z][a-z0-9+.-]*:)[^)]*\)")


def package_page(readme: str) -> str:
    sections = re.split(r"(?m)^(?=## )", readme)
    kept = [s for s in sections if not s.startswith(tuple(f"## {t}\n" for t in _REPOSITORY_ONLY))]
    return _RELATIVE_LINK.sub(r"\1", "".join(kept))


def main() -> int:
    page = package_page(README.read_text(encoding="utf-8"))
    if sys.argv[1:] == ["--check"]:
        if PAGE.read_text(encoding="utf-8") != page:
            print(f"{PAGE.name} is out of date: run python docs/package_page.py", file=sys.stderr)
            return 1
        return 0
    PAGE.write_text(page, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
