"""The documentation site: Sphinx with the furo theme, pages in Markdown (MyST), and the API
reference read by sphinx-autoapi from the package's stubs, which hold every docstring (the native
module's callables carry only their signatures)."""

import subprocess
import sys
from pathlib import Path

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent

project = "tarv"
author = "The tarv developers"
copyright = "the tarv developers"
release = next(
    line.split('"')[1]
    for line in (ROOT / "src" / "tarv" / "__init__.py").read_text().splitlines()
    if line.startswith("__version__")
)

extensions = ["myst_parser", "autoapi.extension"]
# The pages are Markdown; sphinx-autoapi writes the reference's pages in reStructuredText.
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
# The charts' tables are included by the Performance page, not pages of their own.
exclude_patterns = ["_build", "_charts/*.md"]
# Every heading down to the third level is an anchor that links may name (and are checked for).
myst_heading_anchors = 3
# No page reaches the network: no intersphinx, no web fonts, nothing from a CDN.
html_theme = "furo"
html_title = f"tarv {release}"
html_static_path = []
html_show_sourcelink = False
html_theme_options = {"top_of_page_buttons": []}

autoapi_type = "python"
autoapi_dirs = [str(ROOT / "src" / "tarv")]
autoapi_root = "api"
autoapi_file_patterns = ["*.pyi", "*.py"]
autoapi_options = [
    "members",
    "imported-members",
    "special-members",
    "show-inheritance",
    "show-module-summary",
]
autoapi_add_toctree_entry = False
autoapi_keep_files = False
autoapi_member_order = "bysource"
autoapi_python_class_content = "class"

CHARTS = DOCS / "_charts"


def make_charts(app):
    # The Performance page shows the charts and tables bench/charts.py makes from the records
    # in bench/records/; they are made again on every build.
    subprocess.run([sys.executable, str(ROOT / "bench" / "charts.py"), str(CHARTS)], check=True)


def setup(app):
    app.connect("builder-inited", make_charts)
