"""The probes at scale and of start-up: many objects at once, with the collector on, and a whole
interpreter run that imports tarv."""

from __future__ import annotations

import gc
import subprocess
import sys
import time
from dataclasses import dataclass

from operations import (
    SCOPE_WIDTH,
    UNROLL,
    calibrate,
    environments,
    make_timer,
    rotated,
    show_round,
    tarv,
)

# ---------------------------------------------------------------------------- probes

# How many objects a churn probe makes at once before it drops them all.
CHURN_COUNTS = (1, 4, 16, 32, 48, 64, 96, 128, 256, 512, 1024, 4096)
LIVE_COUNT = 1_000_000
PROBE_VARIANTS = ("tarv", "rival", "alloc")


@dataclass(frozen=True)
class Probe:
    key: str
    label: str
    stmt: str
    per: int  # objects one statement makes: the figures are per object
    # The same shape on the cheapest C builtin that allocates one tracked object, if any.
    alloc: str | None = None


def _churn_probe(what, function, subject, count):
    return Probe(
        f"churn_{what}_{count}",
        f"{count} {what}, made then dropped",
        f"list(map({function}, {subject}{count}))",
        count,
        f"list(map(iter, churn_lists{count}))",
    )


PROBES = [
    *(_churn_probe("names", "name", "churn_values", count) for count in CHURN_COUNTS),
    *(_churn_probe("proofs", "prove", "churn_names", count) for count in CHURN_COUNTS),
    Probe(
        "scope_64",
        f"with names(*{SCOPE_WIDTH} values): pass",
        "with names(*values):\n    pass",
        SCOPE_WIDTH,
    ),
    Probe("prove_64", f"prove(*{SCOPE_WIDTH} names)", "prove(*subjects)", 1),
]
PROBE_KEYS = {probe.key: probe for probe in PROBES}
# Probes that are not timeit statements: each sample is one child process or one large build.
LIVE_KEYS = ("live_build", "live_collect", "live_release")
# Start-up as a user feels it: a whole interpreter run that imports tarv, against one that does
# nothing. Each sample is one child, timed from its start to its exit; the figure is the median.
STARTUP_KEY = "startup"
STARTUP_COMMANDS = {"tarv": "import tarv", "bare": "pass"}
STARTUP_SAMPLES_PER_ROUND = 4


def probe_environment(mod, env):
    """`env` (the implementation's own) with the tuples the churn probes map over."""
    env = dict(env)
    for count in CHURN_COUNTS:
        env[f"churn_values{count}"] = (env["v"],) * count
        env[f"churn_names{count}"] = (env["n"],) * count
    env["values"] = tuple(object() for _ in range(SCOPE_WIDTH))
    return env


def probe_alloc_environment():
    return {"iter": iter, **{f"churn_lists{count}": ([],) * count for count in CHURN_COUNTS}}


def probe_statement(probe, variant):
    return probe.alloc if variant == "alloc" else probe.stmt


def live_sample(mod):
    """Seconds per name to build LIVE_COUNT names in entered full scopes with the collector on,
    then to run one full collection over them all, then to drop them all again."""
    values = tuple(object() for _ in range(SCOPE_WIDTH))
    names = mod.names
    units = LIVE_COUNT // SCOPE_WIDTH
    scopes, held = [None] * units, [None] * units
    was_enabled = gc.isenabled()
    gc.collect()
    gc.enable()
    try:
        start = time.perf_counter()
        for i in range(units):
            scope = names(*values)
            scopes[i] = scope
            held[i] = scope.__enter__()
        built = time.perf_counter()
        # What every later full collection of a program holding them pays: it walks the
        # collector's list in the order the build and the collections during it left.
        gc.collect()
        collected = time.perf_counter()
        del scope, scopes, held
        released = time.perf_counter()
    finally:
        if not was_enabled:
            gc.disable()
    count = units * SCOPE_WIDTH
    return (built - start) / count, (collected - built) / count, (released - collected) / count


# Run by a lean child of its own, which starts the interpreters: starting a process from the
# benchmark's, which holds many objects by then, costs more and would blur the difference.
STARTUP_SAMPLER = """\
import subprocess, sys, time
for command in sys.argv[1:]:
    start = time.perf_counter_ns()
    subprocess.run([sys.executable, "-c", command], check=True, capture_output=True)
    print(time.perf_counter_ns() - start)
"""


def startup_samples():
    """Nanoseconds of STARTUP_SAMPLES_PER_ROUND runs of each start-up command, alternating."""
    variants = list(STARTUP_COMMANDS) * STARTUP_SAMPLES_PER_ROUND
    commands = [STARTUP_COMMANDS[variant] for variant in variants]
    argv = [sys.executable, "-c", STARTUP_SAMPLER, *commands]
    done = subprocess.run(argv, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"bench: start-up sampler failed:\n{done.stderr}")
    return zip(variants, map(int, done.stdout.split()), strict=True)


def run_probes(rival, rounds, live_rounds, sample_seconds, progress, label=""):
    """One interleaved run of the probes: every variant of every probe once per round."""
    envs = environments(rival)
    probe_envs = {
        "tarv": probe_environment(tarv, envs["tarv"]),
        "rival": probe_environment(rival, envs["rival"]),
        "alloc": probe_alloc_environment(),
    }
    jobs = []
    for probe in PROBES:
        for variant in PROBE_VARIANTS:
            stmt = probe_statement(probe, variant)
            if stmt is None:
                continue
            unroll = max(1, UNROLL // probe.per)
            timer = make_timer(stmt, probe_envs[variant], unroll, collector=True)
            per = unroll * probe.per
            jobs.append((probe.key, variant, timer, calibrate(timer, sample_seconds), per))
    # The start-ups: one sampler per round, in its place among the rest.
    jobs.append((STARTUP_KEY, None, None, None, 1))
    samples = {(key, variant): [] for key, variant, *_ in jobs if variant is not None}
    samples.update({(STARTUP_KEY, variant): [] for variant in STARTUP_COMMANDS})
    for key in LIVE_KEYS:
        samples.update({(key, variant): [] for variant in ("tarv", "rival")})
    for round_index in range(rounds):
        for key, variant, timer, number, per in rotated(jobs, round_index):
            if timer is None:
                for started, elapsed in startup_samples():
                    samples[STARTUP_KEY, started].append(elapsed)
            else:
                elapsed = timer.timeit(number)
                samples[key, variant].append(elapsed * 1e9 / (number * per))
        if round_index < live_rounds:
            # Alternate which implementation builds first.
            order = ("tarv", "rival") if round_index % 2 == 0 else ("rival", "tarv")
            for variant in order:
                mod = tarv if variant == "tarv" else rival
                for key, seconds in zip(LIVE_KEYS, live_sample(mod), strict=True):
                    samples[key, variant].append(seconds * 1e9)
        if progress:
            show_round(f"{label}probe round {round_index + 1}/{rounds}")
    if progress:
        print(file=sys.stderr)
    return samples
