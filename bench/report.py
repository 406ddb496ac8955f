"""The tables, the targets and the JSON record of a run."""

from __future__ import annotations

import platform
import statistics
import sys

from memory import MEMORY_IMPLEMENTATIONS, MEMORY_SUBJECTS
from operations import (
    ALL_OPS,
    MEMORY_COUNT,
    OPS,
    REQUIRE_KEYS,
    SCALING_COUNTS,
    SCOPE_WIDTH,
    STAR_OP,
    UNROLL,
    VARIANTS,
)
from probes import (
    LIVE_COUNT,
    LIVE_KEYS,
    PROBE_KEYS,
    PROBE_VARIANTS,
    PROBES,
    STARTUP_COMMANDS,
    STARTUP_KEY,
)

# --------------------------------------------------------------------------- reports


def table(headers, rows, text_last=False):
    """Columns of figures aligned right; the first (and with `text_last` the last) left."""
    widths = [max(len(str(cell)) for cell in column) for column in zip(headers, *rows, strict=True)]
    align = ["<"] + [">"] * (len(headers) - 1)
    if text_last:
        align[-1] = "<"
    lines = ["  ".join(f"{h:{a}{w}}" for h, a, w in zip(headers, align, widths, strict=True))]
    lines.append("  ".join("-" * w for w in widths))
    for row in rows:
        lines.append("  ".join(f"{c:{a}{w}}" for c, a, w in zip(row, align, widths, strict=True)))
    return "\n".join(line.rstrip() for line in lines)


def cpu_model():
    """The processor's model name, as the kernel reports it."""
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def machine_meta():
    """What every table is headed with: the CPU and the interpreter."""
    return {
        "cpu": cpu_model(),
        "python": platform.python_version(),
        "implementation": platform.python_implementation(),
        "machine": platform.machine(),
        "executable": sys.executable,
    }


def heading(title, meta):
    """A table's title under the line naming the CPU and the interpreter it was measured on: the
    cost of atomics and of allocation differs by several times between processors."""
    print(
        f"[CPU: {meta['cpu']} ({meta['machine']}); {meta['implementation']} {meta['python']}, "
        f"{meta['executable']}]"
    )
    print(title)


def summarise(runs, stat):
    """Per run, the min (or median) of its rounds; the figure is the median over the runs."""
    pick = min if stat == "min" else statistics.median

    def figure(key, values):
        # A start-up sample is a whole child process: its spread is the machine's, so the
        # median of the interleaved samples is the figure whatever the statistic.
        return statistics.median(values) if key[0] == STARTUP_KEY else pick(values)

    per_run = [{key: figure(key, values) for key, values in samples.items()} for samples in runs]
    ns = {key: statistics.median(run[key] for run in per_run) for key in per_run[0]}
    return ns, per_run


def rival_ratios(per_run, key):
    return [run[key, "rival"] / run[key, "tarv"] for run in per_run]


def rival_cells(ns, per_run, key):
    """A rival table's figures for `key`: tarv ns, rival ns, rival/tarv and its range over runs."""
    t, r = ns[key, "tarv"], ns[key, "rival"]
    ratios = rival_ratios(per_run, key)
    return [f"{t:.1f}", f"{r:.1f}", f"{r / t:.2f}", f"{min(ratios):.2f}-{max(ratios):.2f}"]


def evaluate_targets(ns, memory):
    """Each target: (text, measured, limit, holds)."""

    def at_most(text, measured, limit):
        return (text, measured, f"<= {limit:g}", measured <= limit)

    def at_least(text, measured, limit):
        return (text, measured, f">= {limit:g}", measured >= limit)

    ratio = {op.key: ns[op.key, "tarv"] / ns[op.key, "floor"] for op in ALL_OPS}
    speedup = {op.key: ns[op.key, "pure"] / ns[op.key, "tarv"] for op in ALL_OPS}
    targets = [
        at_most("require(p, n) / floor", ratio["require_1"], 2.0),
        at_most("prove(n) / floor", ratio["prove"], 3.0),
        at_most("n.value / C getset", ratio["value"], 1.5),
        at_most("name(v) / allocating floor", ns["name", "tarv"] / ns["name", "alloc"], 1.1),
        at_most("prove(n) / allocating floor", ns["prove", "tarv"] / ns["prove", "alloc"], 2.0),
    ]
    for op in OPS:
        needed = 12.0 if op.key in REQUIRE_KEYS else 8.0
        targets.append(at_least(f"pure / tarv: {op.label}", speedup[op.key], needed))
    # At least as fast as the rival within a run's noise, and require(p, n) well ahead of it.
    for op in OPS:
        needed = 1.5 if op.key == "require_1" else 0.95
        targets.append(
            at_least(f"rival / tarv: {op.label}", ns[op.key, "rival"] / ns[op.key, "tarv"], needed)
        )
    targets.append(
        at_most(
            "require 64 subjects / require 1",
            ns["require_64", "tarv"] / ns["require_1", "tarv"],
            10.0,
        )
    )
    limits = {
        ("named", "traced"): 80,
        ("named", "resident"): 100,
        ("scope_named", "traced"): 88,
        ("scope_named", "resident"): 100,
    }
    for (subject, method), limit in limits.items():
        measured = memory[subject, "tarv", method]["per_object"]
        targets.append(at_most(f"{method} bytes per {MEMORY_SUBJECTS[subject]}", measured, limit))
    return targets


def report(runs, memory, stat, meta):
    ns, per_run = summarise(runs, stat)
    over = f"median over {len(runs)} runs of " if len(runs) > 1 else ""
    print(
        f"tarv benchmark: Python {meta['python']}, {len(runs)} x {meta['rounds']} interleaved "
        f"rounds, {UNROLL} statements per loop pass, {over}{stat} of rounds, ns per operation"
    )
    print(f"module: {meta['module']}")
    print(f"rival: {meta['rival']}")
    print()
    targets = []
    if memory is not None:
        report_operations(ns, per_run, memory, meta)
        targets += evaluate_targets(ns, memory)
    if (STARTUP_KEY, "tarv") in ns:
        report_probes(ns, per_run, meta)
        targets += probe_targets(ns)
    report_targets(targets, meta)
    return ns, per_run, targets


def report_operations(ns, per_run, memory, meta):
    """The single operations' tables and the memory per object."""

    def row(op):
        t, f, p = ns[op.key, "tarv"], ns[op.key, "floor"], ns[op.key, "pure"]
        a = ns.get((op.key, "alloc"))
        return [
            op.label,
            f"{t:.1f}",
            f"{f:.1f}",
            f"{t / f:.2f}x",
            "-" if a is None else f"{a:.1f}",
            "-" if a is None else f"{t / a:.2f}x",
            f"{p:.1f}",
            f"{p / t:.1f}x",
            f"{p / f:.1f}x",
            op.floor_label + ("" if a is None else f" / {op.alloc_label}"),
        ]

    # pure/floor bounds pure/tarv: no native call of that shape can beat its floor.
    heading("single operations against the floors and plain Python, ns per operation", meta)
    print(
        table(
            [
                "operation",
                "tarv ns",
                "floor ns",
                "tarv/floor",
                "alloc ns",
                "tarv/alloc",
                "pure ns",
                "pure/tarv",
                "pure/floor",
                "floor / allocating floor",
            ],
            [row(op) for op in OPS],
            text_last=True,
        )
    )
    print()
    heading("tarv against the Cython rival (rival/tarv below 1: tarv is slower)", meta)
    rows = []
    for op in OPS:
        r = ns[op.key, "rival"]
        a = ns.get((op.key, "alloc"))
        rows.append(
            [
                op.label,
                *rival_cells(ns, per_run, op.key),
                f"{r / ns[op.key, 'floor']:.2f}x",
                "-" if a is None else f"{r / a:.2f}x",
            ]
        )
    headers = ["operation", "tarv ns", "rival ns", "rival/tarv", "over runs"]
    print(table([*headers, "rival/floor", "rival/alloc"], rows))
    print()
    by_key = {op.key: op for op in ALL_OPS}
    one = ns["require_1", "tarv"]
    rows = []
    for op in [by_key[f"require_{count}"] for count in SCALING_COUNTS] + [STAR_OP]:
        t, f, r = ns[op.key, "tarv"], ns[op.key, "floor"], ns[op.key, "rival"]
        cells = row(op)
        rows.append(
            [op.label, *cells[1:4], f"{r:.1f}", f"{r / t:.2f}", *cells[6:8]]
            + [f"{t - f:.1f}", f"{t / one:.2f}x"]
        )
    heading("require by number of subjects", meta)
    print(
        table(
            [
                "operation",
                "tarv ns",
                "floor ns",
                "tarv/floor",
                "rival ns",
                "rival/tarv",
                "pure ns",
                "pure/tarv",
                "tarv-floor ns",
                "vs 1 subject",
            ],
            rows,
        )
    )
    print()
    heading(
        f"memory per object over {MEMORY_COUNT:,} live objects (bytes; traced = tracemalloc, "
        "resident = /proc/self/statm growth; one fresh process per figure)",
        meta,
    )
    rows = []
    for subject, label in MEMORY_SUBJECTS.items():
        rows.append(
            [label]
            + [
                f"{memory[subject, impl, method]['per_object']:.1f}"
                for impl in MEMORY_IMPLEMENTATIONS
                for method in ("traced", "resident")
            ]
        )
    headers = [
        f"{impl} {method}" for impl in MEMORY_IMPLEMENTATIONS for method in ("traced", "resident")
    ]
    print(table(["object", *headers], rows))
    print()


def report_probes(ns, per_run, meta):
    """The probes' tables: at scale (ns per object), the live build, the start-up."""
    heading(
        "tarv against the Cython rival at scale, collector on, ns per object "
        "(rival/tarv below 1: tarv is slower)",
        meta,
    )
    rows = []
    for probe in PROBES:
        t = ns[probe.key, "tarv"]
        a = ns.get((probe.key, "alloc"))
        rows.append(
            [
                probe.label,
                *rival_cells(ns, per_run, probe.key),
                "-" if a is None else f"{a:.1f}",
                "-" if a is None else f"{t / a:.2f}x",
            ]
        )
    headers = ["probe", "tarv ns", "rival ns", "rival/tarv", "over runs", "alloc ns"]
    print(table([*headers, "tarv/alloc"], rows))
    print()
    heading(
        f"{LIVE_COUNT:,} live names in entered {SCOPE_WIDTH}-value scopes, collector on, "
        "ns per name",
        meta,
    )
    rows = []
    phases = ("build, all held", "one full collection", "release, all dropped")
    for key, label in zip(LIVE_KEYS, phases, strict=True):
        rows.append([label, *rival_cells(ns, per_run, key)])
    print(table(["phase", "tarv ns", "rival ns", "rival/tarv", "over runs"], rows))
    print()
    heading("start-up: a whole interpreter run, start to exit, median of interleaved runs", meta)
    t, b = ns[STARTUP_KEY, "tarv"] / 1e6, ns[STARTUP_KEY, "bare"] / 1e6
    rows = [[f'python -c "{STARTUP_COMMANDS["tarv"]}"', f"{t:.2f}", f"{t / b:.3f}x"]]
    rows.append([f'python -c "{STARTUP_COMMANDS["bare"]}"', f"{b:.2f}", "1.000x"])
    print(table(["command", "ms", "vs pass"], rows))
    print()


def probe_targets(ns):
    """The probes' targets: (text, measured, limit, holds)."""
    targets = []
    labels = {probe.key: probe.label for probe in PROBES}
    labels.update(
        live_build=f"{LIVE_COUNT:,} live names",
        live_collect=f"a full collection over {LIVE_COUNT:,} names",
        live_release=f"{LIVE_COUNT:,} released",
    )
    limits = dict.fromkeys(labels, 1.0)
    for key, needed in limits.items():
        measured = ns[key, "rival"] / ns[key, "tarv"]
        text = f"rival / tarv: {labels[key]}"
        targets.append((text, measured, f">= {needed:g}", measured >= needed))
    ratio = ns[STARTUP_KEY, "tarv"] / ns[STARTUP_KEY, "bare"]
    text = 'python -c "import tarv" / python -c "pass"'
    targets.append((text, ratio, "<= 1.05", ratio <= 1.05))
    return targets


def report_targets(targets, meta):
    heading("targets", meta)
    print(
        table(
            ["target", "measured", "limit", "result"],
            [
                [text, f"{measured:.2f}", limit, "PASS" if holds else "MISS"]
                for text, measured, limit, holds in targets
            ],
        )
    )
    missed = sum(1 for *_, holds in targets if not holds)
    print(f"\n{len(targets) - missed} of {len(targets)} targets met")


def to_json(runs, memory, ns, per_run, targets, stat, meta):
    def sample_figures(key, variant):
        values = [value for samples in runs for value in samples[key, variant]]
        return {
            "ns": ns[key, variant],
            "runs": [run[key, variant] for run in per_run],
            "min": min(values),
            "median": statistics.median(values),
            "max": max(values),
            "samples": [samples[key, variant] for samples in runs],
        }

    ops = {}
    for op in ALL_OPS if memory is not None else ():
        entry = {
            "label": op.label,
            "statement": op.stmt,
            "floor_statement": op.floor,
            "floor_label": op.floor_label,
            "alloc_statement": op.alloc,
            "alloc_label": op.alloc_label,
        }
        for variant in VARIANTS:
            if (op.key, variant) in ns:
                entry[variant] = sample_figures(op.key, variant)
        entry["tarv_over_floor"] = ns[op.key, "tarv"] / ns[op.key, "floor"]
        entry["pure_over_tarv"] = ns[op.key, "pure"] / ns[op.key, "tarv"]
        entry["rival_over_tarv"] = ns[op.key, "rival"] / ns[op.key, "tarv"]
        entry["rival_over_tarv_runs"] = rival_ratios(per_run, op.key)
        ops[op.key] = entry
    probes = {}
    if (STARTUP_KEY, "tarv") in ns:
        for key in [*PROBE_KEYS, *LIVE_KEYS]:
            probe = PROBE_KEYS.get(key)
            entry = {} if probe is None else {"label": probe.label, "statement": probe.stmt}
            entry["per_object"] = "ns"
            for variant in PROBE_VARIANTS:
                if (key, variant) in ns:
                    entry[variant] = sample_figures(key, variant)
            entry["rival_over_tarv"] = ns[key, "rival"] / ns[key, "tarv"]
            entry["rival_over_tarv_runs"] = rival_ratios(per_run, key)
            probes[key] = entry
        entry = {"per_object": "ns per interpreter run"}
        for variant, command in STARTUP_COMMANDS.items():
            entry[variant] = {"command": command, **sample_figures(STARTUP_KEY, variant)}
        entry["tarv_over_bare"] = ns[STARTUP_KEY, "tarv"] / ns[STARTUP_KEY, "bare"]
        probes[STARTUP_KEY] = entry
    mem = {
        f"{subject}/{impl}/{method}": figures
        for (subject, impl, method), figures in (memory or {}).items()
    }
    return {
        "meta": {**meta, "stat": stat, "unroll": UNROLL, "memory_objects": MEMORY_COUNT},
        "operations": ops,
        "probes": probes,
        "memory": mem,
        "targets": [
            {"target": text, "measured": measured, "limit": limit, "pass": holds}
            for text, measured, limit, holds in targets
        ],
    }
