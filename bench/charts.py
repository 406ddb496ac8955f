#!/usr/bin/env python3
"""Charts and tables of the benchmark's JSON records, one set per CPU.

    python bench/charts.py OUTDIR [RECORD.json ...]

Reads the records that ``bench.py --json`` writes (by default every ``records/*.json`` beside
this script) and writes into OUTDIR, for each CPU the records name:

- ``CPU-operations.svg``: rival time over tarv time per single operation, one series per
  interpreter (above 1, tarv is faster);
- ``CPU-probes.svg``: the same ratio for the probes at scale, N names or N one-subject proofs
  made and dropped, against N;
- ``CPU-tables.md``: the figures of both charts and the start-up, as Markdown tables, so that
  the page that shows a chart shows its numbers from the same record.

CPU is the model the record names, lower case with dashes (``amd-epyc``). The SVG files carry no
date and a fixed hash salt, so the same records make the same files.
"""

from __future__ import annotations

import argparse
import json
import re
from collections import defaultdict
from pathlib import Path

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

RECORDS = Path(__file__).resolve().parent / "records"

# The churn probes, as bench/probes.py keys them: churn_names_N, churn_proofs_N.
_CHURN = re.compile(r"churn_(names|proofs)_(\d+)$")


# The objects bench/memory.py measures, as its records key them.
MEMORY_SUBJECTS = {
    "named": "a `Named` from `name(v)`",
    "scope_named": "a `Named` of an entered 64-value scope",
    "proof": "a `Proof` about one subject",
}


# The live-names probe's two figures, which its record gives no label.
LIVE = {
    "live_build": "10^6 live names, built",
    "live_collect": "10^6 live names, one full collection",
    "live_release": "10^6 live names, released",
}


def slug(cpu: str) -> str:
    return re.sub(r"[^a-z0-9]+", "-", cpu.lower()).strip("-")


def version_key(record: dict) -> tuple[int, ...]:
    return tuple(int(part) for part in re.findall(r"\d+", record["meta"]["python"]))


def load(paths: list[Path]) -> dict[str, list[dict]]:
    """The records by CPU, each CPU's in the order of their interpreter versions."""
    by_cpu: dict[str, list[dict]] = defaultdict(list)
    for path in paths:
        record = json.loads(path.read_text(encoding="utf-8"))
        if not record.get("operations") or not record.get("probes"):
            raise SystemExit(f"{path}: a record of the operations and the probes is needed")
        by_cpu[record["meta"]["cpu"]].append(record)
    return {cpu: sorted(records, key=version_key) for cpu, records in by_cpu.items()}


def label(record: dict) -> str:
    meta = record["meta"]
    return f"{meta['implementation']} {meta['python']}"


def operations_chart(cpu: str, records: list[dict], path: Path) -> None:
    keys = list(records[0]["operations"])
    labels = [records[0]["operations"][key]["label"] for key in keys]
    height = 0.8 / len(records)
    figure, axes = plt.subplots(figsize=(9, 0.45 * len(keys) + 1.4))
    for i, record in enumerate(records):
        ratios = [record["operations"].get(key, {}).get("rival_over_tarv", 0.0) for key in keys]
        positions = [k + (i - (len(records) - 1) / 2) * height for k in range(len(keys))]
        axes.barh(positions, ratios, height=height, label=label(record))
    axes.axvline(1.0, color="black", linewidth=0.8)
    axes.set_yticks(range(len(keys)), labels)
    axes.invert_yaxis()
    axes.set_xlabel("rival time / tarv time (above 1: tarv is faster)")
    axes.set_title(f"Single operations against the Cython rival, {cpu}")
    axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small")
    axes.grid(axis="x", linewidth=0.3)
    figure.tight_layout()
    save(figure, path)


def churn(record: dict) -> dict[str, list[tuple[int, float]]]:
    series: dict[str, list[tuple[int, float]]] = defaultdict(list)
    for key, probe in record["probes"].items():
        found = _CHURN.match(key)
        if found:
            series[found.group(1)].append((int(found.group(2)), probe["rival_over_tarv"]))
    return {kind: sorted(points) for kind, points in series.items()}


def probes_chart(cpu: str, records: list[dict], path: Path) -> None:
    figure, panes = plt.subplots(1, 2, figsize=(9, 4.2), sharey=True, layout="constrained")
    for pane, kind in zip(panes, ("names", "proofs"), strict=True):
        for record in records:
            points = churn(record).get(kind, [])
            pane.plot(
                [n for n, _ in points],
                [r for _, r in points],
                marker="o",
                markersize=3,
                label=label(record),
            )
        pane.axhline(1.0, color="black", linewidth=0.8)
        pane.set_xscale("log", base=2)
        pane.set_xlabel(f"N {kind} made at once, then dropped")
        pane.set_title(f"{kind}")
        pane.grid(linewidth=0.3)
    panes[0].set_ylabel("rival time / tarv time")
    figure.legend(
        *panes[0].get_legend_handles_labels(),
        loc="outside lower center",
        ncol=len(records),
        fontsize="small",
    )
    figure.suptitle(f"Churn at scale against the Cython rival, {cpu}")
    save(figure, path)


def save(figure, path: Path) -> None:
    figure.savefig(path, format="svg", metadata={"Date": None})
    plt.close(figure)


def tables(cpu: str, records: list[dict]) -> str:
    heads = [record["meta"]["python"] for record in records]

    def table(first: str, rows: list[tuple[str, list[str]]]) -> list[str]:
        lines = [f"| {first} | " + " | ".join(heads) + " |", "|---" * (len(heads) + 1) + "|"]
        lines += [f"| {name} | " + " | ".join(cells) + " |" for name, cells in rows]
        return lines

    def ratio(section: str, key: str, record: dict) -> str:
        entry = record[section].get(key)
        return f"{entry['rival_over_tarv']:.2f}" if entry else "-"

    operations = records[0]["operations"]
    probes = records[0]["probes"]
    lines = [f"`rival/tarv` of the single operations on {cpu} (above 1, tarv is faster):", ""]
    lines += table(
        "operation",
        [
            (f"`{operations[key]['label']}`", [ratio("operations", key, r) for r in records])
            for key in operations
        ],
    )
    lines += ["", f"`rival/tarv` of the probes on {cpu}:", ""]
    lines += table(
        "probe",
        [
            (
                f"`{probes[key]['label']}`" if "label" in probes[key] else LIVE[key],
                [ratio("probes", key, r) for r in records],
            )
            for key in probes
            if key != "startup"
        ],
    )
    lines += ["", f"Start-up on {cpu}, the median of whole interpreter runs:", ""]
    lines += table(
        "command",
        [
            (
                '`python -c "import tarv"` / `python -c "pass"`',
                [
                    "{:.2f} / {:.2f} ms ({:.3f})".format(
                        r["probes"]["startup"]["tarv"]["ns"] / 1e6,
                        r["probes"]["startup"]["bare"]["ns"] / 1e6,
                        r["probes"]["startup"]["tarv_over_bare"],
                    )
                    for r in records
                ],
            ),
        ],
    )
    lines += ["", f"Bytes per live object on {cpu}, tarv's, traced by tracemalloc / resident:", ""]
    subjects = sorted({key.split("/")[0] for key in records[0].get("memory", {})})
    lines += table(
        "object",
        [
            (
                MEMORY_SUBJECTS.get(subject, subject),
                [
                    "{:.1f} / {:.1f}".format(
                        r["memory"][f"{subject}/tarv/traced"]["per_object"],
                        r["memory"][f"{subject}/tarv/resident"]["per_object"],
                    )
                    if f"{subject}/tarv/traced" in r.get("memory", {})
                    else "-"
                    for r in records
                ],
            )
            for subject in subjects
        ],
    )
    return "\n".join(lines) + "\n"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir", type=Path)
    parser.add_argument("records", nargs="*", type=Path)
    args = parser.parse_args()
    paths = args.records or sorted(RECORDS.glob("*.json"))
    if not paths:
        raise SystemExit(f"no records given and none in {RECORDS}")
    plt.rcParams["svg.hashsalt"] = "tarv"
    args.outdir.mkdir(parents=True, exist_ok=True)
    for cpu, records in load(paths).items():
        name = slug(cpu)
        operations_chart(cpu, records, args.outdir / f"{name}-operations.svg")
        probes_chart(cpu, records, args.outdir / f"{name}-probes.svg")
        (args.outdir / f"{name}-tables.md").write_text(tables(cpu, records), encoding="utf-8")
        print(f"{cpu}: {len(records)} interpreters -> {args.outdir}/{name}-*")


if __name__ == "__main__":
    main()
