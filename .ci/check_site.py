"""Checks of the built documentation site, for the docs stage of .ci/run.

    python .ci/check_site.py links HTML_DIR
    python .ci/check_site.py browser HTML_DIR SHOTS_DIR

`links`: every link between the site's pages and every resource a page loads is a file of the
site, and every anchor a link names is an id of its target; a page loads nothing from the
network (no CDN, no web fonts).

`browser`: opens the home page, the API reference and the Performance page in headless Chromium,
with every host name unresolvable, and checks what it rendered: the home page leads to every page
of the site's first level; the API page holds every public name of `tarv.__all__`, and every
method and property of its classes, each as the anchor of its entry; the Performance page shows
both charts of every CPU that bench/records/ holds, each one drawn; a screenshot of each page and
chart is kept in SHOTS_DIR. Run it with the interpreter that
has tarv and Pillow installed (the docs extra brings it).
"""

from __future__ import annotations

import html.parser
import inspect
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from urllib.parse import unquote, urlsplit

ROOT = Path(__file__).resolve().parent.parent

# Chromium runs as root only without its sandbox; the other flags keep a headless run from reaching
# out: no host name resolves, and nothing is fetched in the background.
CHROMIUM_FLAGS = [
    "--headless",
    "--disable-gpu",
    "--no-sandbox",
    "--hide-scrollbars",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--host-resolver-rules=MAP * ~NOTFOUND",
    "--virtual-time-budget=5000",
]
# The pages opened, and the name of each page's screenshot.
PAGES = {"index.html": "home", "api/tarv/index.html": "api", "performance.html": "performance"}


class Page(html.parser.HTMLParser):
    """The ids of a page, its links (a href) and the resources it loads (src, stylesheets)."""

    def __init__(self) -> None:
        super().__init__()
        self.ids: set[str] = set()
        self.links: list[str] = []
        self.loads: list[str] = []
        self.images: list[str] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        found = {k: v or "" for k, v in attrs}
        for key in ("id", "name"):
            if key in found and (key == "id" or tag == "a"):
                self.ids.add(found[key])
        if tag == "a" and "href" in found:
            self.links.append(found["href"])
        if tag == "link" and "href" in found:
            self.loads.append(found["href"])
        if "src" in found:
            self.loads.append(found["src"])
        if tag == "img":
            self.images.append(found.get("src", ""))


def parse(text: str) -> Page:
    page = Page()
    page.feed(text)
    return page


def is_remote(target: str) -> bool:
    return bool(re.match(r"[a-z][a-z0-9+.-]*:", target, re.IGNORECASE)) and not target.startswith(
        "data:"
    )


def check_links(site: Path) -> list[str]:
    pages = {
        path.resolve(): parse(path.read_text(encoding="utf-8")) for path in site.rglob("*.html")
    }
    problems = []
    for path, page in pages.items():
        where = path.relative_to(site.resolve())
        for target in page.loads:
            if is_remote(target):
                problems.append(f"{where}: loads {target} from the network")
        for target in page.links + page.loads:
            if is_remote(target) or target.startswith("data:"):
                continue
            parts = urlsplit(target)
            file = (path.parent / unquote(parts.path)).resolve() if parts.path else path
            if file.is_dir():
                file = file / "index.html"
            if not file.is_file():
                problems.append(f"{where}: {target} leads to no file of the site")
            elif parts.fragment and file.suffix == ".html":
                if unquote(parts.fragment) not in pages[file].ids:
                    problems.append(f"{where}: {target}: no anchor {parts.fragment!r} there")
    for css in site.rglob("*.css"):
        for target in re.findall(r"url\(\s*['\"]?([^'\")]+)", css.read_text(encoding="utf-8")):
            if is_remote(target):
                problems.append(f"{css.relative_to(site)}: loads {target} from the network")
    print(f"{len(pages)} pages, {sum(len(p.links) for p in pages.values())} links checked")
    return problems


def chromium() -> str:
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    raise SystemExit("no chromium on PATH (Debian: apt-get install chromium)")


def render(
    browser: str, url: str, profile: str, screenshot: Path | None = None, height: int = 2400
) -> str:
    flags = [*CHROMIUM_FLAGS, f"--user-data-dir={profile}"]
    if screenshot is None:
        flags.append("--dump-dom")
    else:
        flags += [f"--window-size=1280,{height}", f"--screenshot={screenshot}"]
    result = subprocess.run(
        [browser, *flags, url], capture_output=True, text=True, timeout=120, check=False
    )
    if result.returncode != 0 or (screenshot is not None and not screenshot.is_file()):
        raise SystemExit(f"chromium failed on {url}:\n{result.stderr[-3000:]}")
    return result.stdout


def text_of(dom: str) -> str:
    dom = re.sub(r"(?s)<(script|style)\b.*?</\1>", " ", dom)
    return " ".join(html.unescape(re.sub(r"<[^>]+>", " ", dom)).split())


def documented_members() -> list[str]:
    """Every public name of the package, and every method and property of its classes."""
    import tarv

    names = [f"tarv.{name}" for name in tarv.__all__]
    for name in tarv.__all__:
        cls = getattr(tarv, name)
        if inspect.isclass(cls) and not issubclass(cls, BaseException):
            names += [
                f"tarv.{name}.{member}"
                for member in vars(cls)
                if not member.startswith("_")
                or member in ("__enter__", "__exit__", "__class_getitem__")
            ]
    return names


def expected_charts() -> list[str]:
    sys.path.insert(0, str(ROOT / "bench"))
    import charts

    records = sorted((ROOT / "bench" / "records").glob("*.json"))
    return [
        f"{charts.slug(cpu)}-{kind}.svg"
        for cpu in charts.load(records)
        for kind in ("operations", "probes")
    ]


def drawn(png: Path) -> int:
    """How many of a screenshot's pixels are not white."""
    from PIL import Image

    with Image.open(png) as image:
        histogram = image.convert("L").histogram()
    return sum(histogram[:240])


def check_browser(site: Path, shots: Path) -> list[str]:
    browser = chromium()
    shots.mkdir(parents=True, exist_ok=True)
    problems = []
    with tempfile.TemporaryDirectory() as profile:
        doms = {}
        for page, shot in PAGES.items():
            url = (site / page).resolve().as_uri()
            doms[page] = render(browser, url, profile)
            render(browser, url, profile, shots / f"{shot}.png")
            if "tarv" not in text_of(doms[page]):
                problems.append(f"{page}: rendered without its text")
        # The home page leads to every page of the site's first level, through its navigation.
        led_to = {urlsplit(href).path for href in parse(doms["index.html"]).links}
        for top in sorted(site.glob("*.html")):
            if top.name not in {"index.html", "genindex.html", "search.html", "py-modindex.html"}:
                if top.name not in led_to:
                    problems.append(f"the home page does not lead to {top.name}")
        api = parse(doms["api/tarv/index.html"])
        api_text = text_of(doms["api/tarv/index.html"])
        for name in documented_members():
            if name not in api.ids:
                problems.append(f"the API page has no entry for {name}")
            if name.rsplit(".", 1)[1] not in api_text:
                problems.append(f"the API page does not show {name}")
        shown = [Path(urlsplit(src).path).name for src in parse(doms["performance.html"]).images]
        for chart in expected_charts():
            if chart not in shown:
                problems.append(f"the Performance page does not show {chart}")
                continue
            image = next(site.rglob(chart))
            png = shots / chart.replace(".svg", ".png")
            render(browser, image.resolve().as_uri(), profile, png, height=800)
            # A blank image has none; the axes and labels of a chart alone cover more than this.
            if drawn(png) < 5_000:
                problems.append(f"{chart} renders blank")
    print(f"{len(PAGES)} pages opened in {browser}; screenshots in {shots}")
    return problems


def main() -> int:
    command, site, *rest = sys.argv[1:]
    if command == "links":
        problems = check_links(Path(site))
    elif command == "browser":
        problems = check_browser(Path(site), Path(rest[0]))
    else:
        raise SystemExit(__doc__)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    os.environ.setdefault("PYTHONDONTWRITEBYTECODE", "1")
    sys.exit(main())
