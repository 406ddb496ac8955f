#!/usr/bin/env python3
"""Time tarv's operations against a C floor and plain Python; measure bytes per object.

    python bench/bench.py [--quick] [--rounds N] [--stat min|median] [--json PATH]

Every operation is timed three ways in this one process:

- tarv: the operation on the installed ``tarv._tarv``;
- floor: a C builtin call of the same argument shape that does no work, the least any
  native call of that shape can cost from Python;
- pure: the same statement on ``pure.py``, the plain-Python implementation a user would
  write instead.

Each statement is compiled unrolled (UNROLL copies per loop pass) into a ``timeit.Timer``
whose setup binds every object it uses to a local, so all three pay the same, small loop
and lookup overhead.  Nothing is subtracted.  The rounds are interleaved: each round
times every operation of every variant once, starting at a different place each round,
so drift in clock speed or cache state hits all of them alike.  A sample is the mean
over a calibrated number of loop passes; the table reports the min (or the median) of
the samples.

Memory is measured in a fresh child process per figure, over 100,000 live objects:
traced bytes with ``tracemalloc`` in one child, growth of the resident set read from
``/proc/self/statm`` in another (tracemalloc's own tables would inflate the latter).
"""

from __future__ import annotations

import argparse
import gc
import json
import math
import operator
import os
import platform
import re
import statistics
import subprocess
import sys
import threading
import time
import timeit
from dataclasses import dataclass

import pure

try:
    from tarv import _tarv as tarv
except ImportError as error:  # pragma: no cover - only without an installed module
    sys.exit(f"bench: cannot import tarv._tarv ({error}); install the package first")

UNROLL = 50
MEMORY_COUNT = 100_000
SCOPE_WIDTH = 64


@dataclass(frozen=True)
class Op:
    key: str
    label: str
    stmt: str  # run on tarv and on pure alike
    floor: str
    floor_label: str
    # The cheapest C builtin call of the same shape that allocates one tracked object, for
    # operations that must allocate.
    alloc: str | None = None
    alloc_label: str = ""


def _call(function, args):
    return f"{function}({', '.join(args)})"


def _subjects(count):
    return [f"s{i}" for i in range(count)]


def _require_op(count):
    """require with `count` subjects from one entered scope; the floor of the same shape."""
    if count == 1:
        return Op("require_1", "require(p, n)", "require(p, n)", "is_(p, n)", "operator.is_(p, n)")
    args = [f"p{count}", *_subjects(count)]
    if count == 0:
        floor, floor_label = "callable(p0)", "callable(p)"
    else:
        floor, floor_label = _call("audit", args), f"sys.audit({count + 1} args)"
    label = "require(p)" if count == 0 else f"require(p, {count} subjects)"
    return Op(f"require_{count}", label, _call("require", args), floor, floor_label)


OPS = [
    Op("name", "name(v)", "name(v)", "callable(v)", "callable(v)", "iter(lst)", "iter(lst)"),
    Op("value", "n.value", "n.value", "mv.obj", "memoryview.obj"),
    Op(
        "names_cycle",
        "with names(a, b): enter/exit",
        "with names(a, b) as t:\n    pass",
        "is_(a, b)\nwith lock:\n    pass",
        "is_(a, b); with C lock",
    ),
    Op(
        "define_proof",
        'define_proof("Sorted")',
        'define_proof("Sorted")',
        'callable("Sorted")',
        'callable("Sorted")',
        "iter(lst)",
        "iter(lst)",
    ),
    Op(
        "prover_kind",
        "Prover.kind",
        "pr.kind",
        "mv.obj",
        "memoryview.obj",
        "mv.shape",
        "memoryview.shape",
    ),
    Op("prove", "prove(n)", "prove(n)", "callable(n)", "callable(n)", "iter(lst)", "iter(lst)"),
    Op(
        "prove_evidence",
        "prove(n, evidence=e)",
        "prove(n, evidence=e)",
        "from_bytes(b0, byteorder=big)",
        'int.from_bytes(b"", byteorder="big")',
        "enumerate(lst, start=zero)",
        "enumerate(lst, start=0)",
    ),
    _require_op(1),
    _require_op(0),
    _require_op(64),
    Op(
        "require_refused",
        "require(p, m) refused",
        "try:\n    require(p, m)\nexcept AuthorizationError:\n    pass",
        "try:\n    divmod(one, zero)\nexcept ZeroDivisionError:\n    pass",
        "divmod(1, 0) raising",
    ),
]
SCALING_COUNTS = (0, 1, 8, 32, 64)
EXTRA_OPS = [
    _require_op(count)
    for count in SCALING_COUNTS
    if f"require_{count}" not in {op.key for op in OPS}
]
# The same check as a caller holding its subjects in a tuple would write it.
STAR_OP = Op(
    "require_64_star",
    "require(p, *subjects), 64",
    "require(p64, *subjects)",
    "audit(p64, *subjects)",
    "sys.audit(p, *subjects)",
)
EXTRA_OPS.append(STAR_OP)
ALL_OPS = OPS + EXTRA_OPS
REQUIRE_KEYS = {op.key for op in ALL_OPS if op.key.startswith("require")}
VARIANTS = ("tarv", "rival", "floor", "alloc", "pure")
# The operations of the instruction-count mode.
INSTRUCTION_KEYS = (
    "name",
    "names_cycle",
    "define_proof",
    "prover_kind",
    "prove",
    "require_1",
    "require_refused",
)
# Counted as well, with no time target: the two cheapest calls, where fixed costs show most.
COUNTED_KEYS = (*INSTRUCTION_KEYS, "value", "require_0")


def load_rival():
    """The Cython rival compiled for this interpreter (built on first use)."""
    import importlib.util

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rival", "build.py")
    spec = importlib.util.spec_from_file_location("rival_build", path)
    builder = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(builder)
    return builder.load()


def implementation_environment(mod):
    """The objects the statements use, all made through `mod`'s own functions."""
    v = object()
    pair = mod.names(v, v)
    n, m = pair.__enter__()
    wide = mod.names(*[object() for _ in range(SCOPE_WIDTH)])
    subjects = wide.__enter__()
    pr = mod.define_proof("Sorted")
    pk = pr.kind
    env = {
        "name": mod.name,
        "names": mod.names,
        "define_proof": mod.define_proof,
        "AuthorizationError": mod.AuthorizationError,
        "v": v,
        "a": object(),
        "b": object(),
        "n": n,
        "m": m,
        "e": object(),
        "pr": pr,
        "prove": pr.prove,
        "require": pk.require,
        "p": pr.prove(n),
        # The scopes stay open (never exited) for the whole run.
        "_open_scopes": (pair, wide),
    }
    env.update(zip(_subjects(SCOPE_WIDTH), subjects, strict=True))
    env["subjects"] = subjects
    for count in SCALING_COUNTS:
        if count != 1:
            env[f"p{count}"] = pr.prove(*subjects[:count])
    return env


def floor_environment():
    env = {
        "callable": callable,
        "is_": operator.is_,
        # With no audit hook installed, sys.audit returns None before it looks at its arguments:
        # a native call taking any number of positional arguments and doing nothing.
        "audit": sys.audit,
        "from_bytes": int.from_bytes,
        "b0": b"",
        "big": "big",
        "divmod": divmod,
        "mv": memoryview(b"x"),
        "iter": iter,
        "enumerate": enumerate,
        "lst": [],
        "lock": threading.Lock(),
        "one": 1,
        "zero": 0,
    }
    proofs = [f"p{count}" for count in SCALING_COUNTS if count != 1]
    for key in ("v", "a", "b", "n", "e", "p"):
        env[key] = object()
    # sys.audit's first argument must be an event name once a hook is installed.
    env.update((key, "bench.floor") for key in proofs)
    env.update((key, object()) for key in _subjects(SCOPE_WIDTH))
    env["subjects"] = tuple(env[key] for key in _subjects(SCOPE_WIDTH))
    return env


def check_environment(mod, env):
    """Make sure every timed statement does what its label says before timing it."""
    require, p, n, m = env["require"], env["p"], env["n"], env["m"]
    assert require(p, n) is None and require(env["p0"]) is None
    assert require(env["p64"], *(env[s] for s in _subjects(64))) is None
    assert env["n"].value is env["v"]
    try:
        require(p, m)
    except mod.AuthorizationError as error:
        assert str(error) == "Proof does not match the exact ordered named arguments", error
    else:
        raise AssertionError(f"{mod.__name__}: require(p, m) was accepted")
    with env["names"](env["a"], env["b"]) as pair:
        assert pair[0].value is env["a"] and pair[1].value is env["b"]
    assert env["pr"].prove(n, evidence=env["e"]).evidence is env["e"]
    assert repr(env["define_proof"]("Sorted").prove()) == "Proof(Sorted)"


def _outcome(action):
    """What `action()` does, in terms that compare across implementations."""
    try:
        result = action()
    except Exception as error:  # noqa: BLE001 - every outcome is compared
        kind = type(error).__name__
        if isinstance(error, PermissionError):
            kind += "(PermissionError)"
        return ("raised", kind, str(error), tuple(getattr(error, "__notes__", ())))
    return ("returned", result)


def behaviour(mod):
    """Outcomes of every timed path and the refusals next to it, on implementation `mod`."""
    v, a, b, e = object(), object(), object(), object()
    pr = mod.define_proof("Sorted")
    other = mod.define_proof("Sorted")
    kind = pr.kind
    n, m = mod.name(v), mod.name(v)
    p, pm = pr.prove(n), pr.prove(n, m)
    scope = mod.names(a, b)
    pair = scope.__enter__()
    held = pr.prove(*pair)
    retired = mod.names(a)
    retired.__exit__(None, None, None)
    checks = {
        "name(v).value is v": lambda: mod.name(v).value is v,
        "repr(name(v))": lambda: repr(mod.name(v)),
        "names(65 values)": lambda: mod.names(*[v] * 65),
        "names(64 values) entered": lambda: len(mod.names(*[v] * 64).__enter__()),
        "pair values": lambda: (pair[0].value is a, pair[1].value is b, type(pair) is tuple),
        "enter twice": scope.__enter__,
        "require(held, *pair) open": lambda: kind.require(held, *pair),
        "exit": lambda: scope.__exit__(None, None, None),
        "value after exit": lambda: pair[0].value,
        "require(held, *pair) closed": lambda: kind.require(held, *pair),
        "require(p, pair[0]) closed subject": lambda: kind.require(p, pair[0]),
        "prove(*pair) closed": lambda: pr.prove(*pair),
        "enter after exit": retired.__enter__,
        'define_proof("Sorted") repr': lambda: repr(mod.define_proof("Sorted").prove()),
        "prover.kind.kind": lambda: pr.kind.kind,
        "prover.kind is new": lambda: pr.kind is not pr.kind,
        "proof.kind": lambda: p.kind,
        "evidence default": lambda: p.evidence,
        "evidence": lambda: pr.prove(n, evidence=e).evidence is e,
        "prove(1)": lambda: pr.prove(1),
        "prove(None)": lambda: pr.prove(n, None),
        "prove(65 names)": lambda: pr.prove(*[n] * 65),
        "require(p, n)": lambda: kind.require(p, n),
        "require(pm, n, m)": lambda: kind.require(pm, n, m),
        "require(p, m) refused": lambda: kind.require(p, m),
        "require(pm, m, n) order": lambda: kind.require(pm, m, n),
        "require(p) count": lambda: kind.require(p),
        "require(p, n, n) count": lambda: kind.require(p, n, n),
        "require by another authority": lambda: other.kind.require(p, n),
        "require(None, n)": lambda: kind.require(None, n),
        "require(p, 1)": lambda: kind.require(p, 1),
        "require(p, 65 names)": lambda: kind.require(p, *[n] * 65),
        "require(None, 65 names)": lambda: kind.require(None, *[n] * 65),
        "require(p, 65 non-names)": lambda: kind.require(p, *[1] * 65),
        "another authority, bad subject": lambda: other.kind.require(p, 1),
    }
    for text in ["", "1a", "a b", "_", "x" * 128, "x" * 129, "a1_Z", "é", "\udc00", 1, None]:
        checks[f"define_proof({text!r})"] = lambda text=text: repr(mod.define_proof(text).prove())
    return {label: _outcome(action) for label, action in checks.items()}


def check_same_behaviour(reference, *others):
    """Every implementation timed must do exactly what tarv does on the timed paths."""
    expected = behaviour(reference)
    for mod in others:
        got = behaviour(mod)
        wrong = [
            f"  {k}: tarv {expected[k]!r}, got {got[k]!r}"
            for k in expected
            if got[k] != expected[k]
        ]
        if wrong:
            sys.exit(f"bench: {mod.__name__} differs from tarv:\n" + "\n".join(wrong))


def make_timer(stmt, env, unroll=UNROLL, collector=False):
    # Bind exactly the names the statement uses, as locals of timeit's inner function.
    used = sorted(key for key in env if re.search(rf"(?<![\w.]){re.escape(key)}\b", stmt))
    setup = [f"{key} = _env[{key!r}]" for key in used]
    if collector:
        # timeit turns the collector off while it times; the setup runs inside its timing
        # function, after that, so this turns it back on for the loop.
        setup.append("_gc.enable()")
    return timeit.Timer(
        "\n".join([stmt] * unroll), "\n".join(setup) or "pass", globals={"_env": env, "_gc": gc}
    )


def calibrate(timer, sample_seconds):
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= sample_seconds / 5:
            return max(1, round(number * sample_seconds / elapsed))
        number *= 10 if elapsed < sample_seconds / 100 else 2


def statement(op, variant):
    """The statement `variant` runs for `op`, or None if it has none (no allocating floor)."""
    return {"floor": op.floor, "alloc": op.alloc}.get(variant, op.stmt)


def environments(rival):
    envs = {
        "tarv": implementation_environment(tarv),
        "rival": implementation_environment(rival),
        "pure": implementation_environment(pure),
        "floor": floor_environment(),
    }
    envs["alloc"] = envs["floor"]
    return envs


def rotated(jobs, round_index):
    """One round's order of the jobs: it starts elsewhere each round, so that no job always runs
    first or last in a round."""
    start = (round_index * 7) % len(jobs)
    return jobs[start:] + jobs[:start]


def show_round(text):
    """Overwrites the progress line on standard error with `text`."""
    print(f"\r  {text}", end="", file=sys.stderr, flush=True)


def run_timings(rival, rounds, sample_seconds, progress, label=""):
    """One interleaved run: every variant of every operation once per round."""
    envs = environments(rival)
    check_same_behaviour(tarv, rival, pure)
    for variant, mod in (("tarv", tarv), ("rival", rival), ("pure", pure)):
        check_environment(mod, envs[variant])
    jobs = []
    for op in ALL_OPS:
        for variant in VARIANTS:
            stmt = statement(op, variant)
            if stmt is None:
                continue
            timer = make_timer(stmt, envs[variant])
            jobs.append((op.key, variant, timer, calibrate(timer, sample_seconds)))
    samples = {(key, variant): [] for key, variant, _, _ in jobs}
    for round_index in range(rounds):
        for key, variant, timer, number in rotated(jobs, round_index):
            elapsed = timer.timeit(number)
            samples[key, variant].append(elapsed * 1e9 / (number * UNROLL))
        if progress:
            show_round(f"{label}round {round_index + 1}/{rounds}")
    if progress:
        print(file=sys.stderr)
    return samples


# ---------------------------------------------------------------------------- memory

MEMORY_IMPLEMENTATIONS = ("tarv", "rival", "pure")
MEMORY_SUBJECTS = {
    "named": "Named from name(v)",
    "scope_named": f"Named of an entered {SCOPE_WIDTH}-value scope",
    "proof": "Proof about one subject",
}


def _resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_child(subject, method, implementation):
    """Run in a fresh process: bytes per object over MEMORY_COUNT live objects."""
    import tracemalloc

    mod = {"tarv": lambda: tarv, "pure": lambda: pure, "rival": load_rival}[implementation]()
    v = object()
    values = (v,) * SCOPE_WIDTH
    n = mod.name(v)
    prove = mod.define_proof("Sorted").prove
    name, names = mod.name, mod.names
    per_unit = SCOPE_WIDTH if subject == "scope_named" else 1
    units = math.ceil(MEMORY_COUNT / per_unit)

    def fill(count, first, second):
        # Preallocated lists: the containers are not part of the measurement.
        if subject == "named":
            for i in range(count):
                first[i] = name(v)
        elif subject == "scope_named":
            # Each Named carries its share of the Names object and of the entry's tuple.
            for i in range(count):
                scope = names(*values)
                first[i] = scope
                second[i] = scope.__enter__()
        else:
            for i in range(count):
                first[i] = prove(n)

    fill(8, [None] * 8, [None] * 8)  # first-use work (type objects, freelists) happens here
    first, second = [None] * units, [None] * units
    gc.collect()
    gc.disable()
    if method == "traced":
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        fill(units, first, second)
        grown = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
    else:
        before = _resident_bytes()
        fill(units, first, second)
        grown = _resident_bytes() - before
    objects = units * per_unit
    return {"objects": objects, "bytes": grown, "per_object": grown / objects}


def run_memory():
    results = {}
    for subject in MEMORY_SUBJECTS:
        for implementation in MEMORY_IMPLEMENTATIONS:
            for method in ("traced", "resident"):
                argv = [
                    sys.executable,
                    os.path.abspath(__file__),
                    "--memory-child",
                    f"{subject}:{method}:{implementation}",
                ]
                done = subprocess.run(argv, capture_output=True, text=True, check=False)
                if done.returncode != 0:
                    sys.exit(f"bench: memory child {argv[-1]} failed:\n{done.stderr}")
                results[subject, implementation, method] = json.loads(done.stdout)
    return results


# ---------------------------------------------------------------------------- probes

# How many objects a churn probe makes at once before it drops them all.
CHURN_COUNTS = (1, 4, 16, 32, 48, 64, 96, 128, 256, 512, 1024, 4096)
LIVE_COUNT = 1_000_000
PROBE_VARIANTS = ("tarv", "rival", "alloc")
IMPORT_MODES = ("warm", "cold")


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
LIVE_KEYS = ("live_build", "live_release")
IMPORT_KEYS = tuple(f"import_{mode}" for mode in IMPORT_MODES)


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
    """Seconds per name to build LIVE_COUNT names in entered full scopes, collector on, and to
    drop them all again."""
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
        del scope, scopes, held
        released = time.perf_counter()
    finally:
        if not was_enabled:
            gc.disable()
    count = units * SCOPE_WIDTH
    return (built - start) / count, (released - built) / count


# Run with `python -P -c`: nothing but the interpreter's own start-up modules is loaded before
# the import, so whatever the module pulls in is counted.
IMPORT_SCRIPT = """\
import sys, time
sys.path[:0] = {paths!r}
start = time.perf_counter_ns()
import {module}
print(time.perf_counter_ns() - start)
"""


def import_sample(implementation, mode, rival):
    """Seconds for one `import` in a fresh interpreter.  Warm: bytecode caches in place and
    the files in the page cache.  Cold: an empty bytecode cache (`-X pycache_prefix`), so every
    Python module the import loads is compiled from source, as on a first import after an
    installation that compiled nothing."""
    import tempfile

    if implementation == "tarv":
        module, paths = "tarv", []
    else:
        module, paths = "rival", [os.path.dirname(rival.__file__)]
    script = IMPORT_SCRIPT.format(module=module, paths=paths)
    with tempfile.TemporaryDirectory(prefix="tarv-bench-pycache-") as cache:
        options = ["-X", f"pycache_prefix={cache}"] if mode == "cold" else []
        argv = [sys.executable, "-P", *options, "-c", script]
        done = subprocess.run(argv, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"bench: import child for {implementation} failed:\n{done.stderr}")
    return int(done.stdout) / 1e9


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
    # The imports: a fresh child each.
    for key, mode in zip(IMPORT_KEYS, IMPORT_MODES, strict=True):
        for variant in ("tarv", "rival"):
            jobs.append((key, variant, None, mode, 1))
    samples = {(key, variant): [] for key, variant, *_ in jobs}
    for key in LIVE_KEYS:
        samples.update({(key, variant): [] for variant in ("tarv", "rival")})
    for round_index in range(rounds):
        for key, variant, timer, number, per in rotated(jobs, round_index):
            if timer is None:
                elapsed = import_sample(variant, number, rival)
                samples[key, variant].append(elapsed * 1e9)
            else:
                elapsed = timer.timeit(number)
                samples[key, variant].append(elapsed * 1e9 / (number * per))
        if round_index < live_rounds:
            # Alternate which implementation builds first.
            order = ("tarv", "rival") if round_index % 2 == 0 else ("rival", "tarv")
            for variant in order:
                mod = tarv if variant == "tarv" else rival
                build, release = live_sample(mod)
                samples["live_build", variant].append(build * 1e9)
                samples["live_release", variant].append(release * 1e9)
        if progress:
            show_round(f"{label}probe round {round_index + 1}/{rounds}")
    if progress:
        print(file=sys.stderr)
    return samples


# ---------------------------------------------------------------------- instructions

# Loop passes (of UNROLL statements each) of the two runs whose difference is measured.
INSTRUCTION_PASSES = (100, 700)
INSTRUCTION_VARIANTS = ("tarv", "rival", "floor", "alloc")


# Probes counted as well, per statement, tarv and rival only.
INSTRUCTION_PROBES = ("scope_64", "prove_64")


def instruction_child(key, variant, passes):
    """Run under callgrind: the same setup whatever `passes`, then `passes` loop passes."""
    rival = load_rival()
    envs = environments(rival)
    if key in PROBE_KEYS:
        mod = tarv if variant == "tarv" else rival
        env = probe_environment(mod, envs[variant])
        make_timer(PROBE_KEYS[key].stmt, env).timeit(int(passes))
        return
    op = next(op for op in ALL_OPS if op.key == key)
    make_timer(statement(op, variant), envs[variant]).timeit(int(passes))


def _callgrind_total(path):
    with open(path) as profile:
        for line in profile:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise ValueError(f"no instruction total in {path}")


def run_instructions(jobs, keep):
    """Instructions per operation: I(N2) - I(N1) over the extra operations, which cancels
    interpreter startup, imports and setup exactly (both runs do the same until the loop)."""
    import concurrent.futures
    import shutil
    import tempfile

    valgrind = shutil.which("valgrind")
    if valgrind is None:
        sys.exit("bench: --instructions needs valgrind on PATH")
    rival = load_rival()  # built here once, before the children import it
    check_same_behaviour(tarv, rival, pure)
    by_key = {op.key: op for op in ALL_OPS}
    tasks = [
        (key, variant, passes)
        for key in COUNTED_KEYS
        for variant in INSTRUCTION_VARIANTS
        if statement(by_key[key], variant) is not None
        for passes in INSTRUCTION_PASSES
    ]
    tasks += [
        (key, variant, passes)
        for key in INSTRUCTION_PROBES
        for variant in ("tarv", "rival")
        for passes in INSTRUCTION_PASSES
    ]
    out_dir = keep or tempfile.mkdtemp(prefix="tarv-bench-callgrind-")
    os.makedirs(out_dir, exist_ok=True)
    # A fixed hash seed: string hashing, and so dictionary probing, is the same in every child.
    env = {**os.environ, "PYTHONHASHSEED": "0"}

    def measure(task):
        key, variant, passes = task
        out = os.path.join(out_dir, f"callgrind.{key}.{variant}.{passes}")
        argv = [
            valgrind,
            "--tool=callgrind",
            f"--callgrind-out-file={out}",
            "--dump-instr=no",
            sys.executable,
            os.path.abspath(__file__),
            "--instructions-child",
            # The same width for every count: argv and environment are byte-for-byte alike.
            f"{key}:{variant}:{passes:08d}",
        ]
        done = subprocess.run(argv, env=env, capture_output=True, text=True, check=False)
        if done.returncode != 0:
            sys.exit(f"bench: callgrind child {argv[-1]} failed:\n{done.stderr[-4000:]}")
        return task, _callgrind_total(out)

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        totals = dict(pool.map(measure, tasks))
    if not keep:
        shutil.rmtree(out_dir)
    low, high = INSTRUCTION_PASSES
    per_op = {}
    for key, variant, _ in tasks:
        extra = totals[key, variant, high] - totals[key, variant, low]
        per_op[key, variant] = extra / ((high - low) * UNROLL)
    return per_op


def report_instructions(per_op, meta):
    print(
        f"tarv benchmark, instructions per operation (callgrind): Python {meta['python']}, "
        f"(I({INSTRUCTION_PASSES[1]}) - I({INSTRUCTION_PASSES[0]})) / "
        f"{(INSTRUCTION_PASSES[1] - INSTRUCTION_PASSES[0]) * UNROLL} operations"
    )
    print(f"module: {meta['module']}")
    print()
    by_key = {op.key: op for op in ALL_OPS}
    rows = []
    for key in COUNTED_KEYS:
        op = by_key[key]
        t, r, f = per_op[key, "tarv"], per_op[key, "rival"], per_op[key, "floor"]
        a = per_op.get((key, "alloc"))
        rows.append(
            [
                op.label,
                f"{t:.1f}",
                f"{r:.1f}",
                f"{t / r:.2f}",
                f"{f:.1f}",
                "-" if a is None else f"{a:.1f}",
                "-" if a is None else f"{t / a:.2f}x",
                "-" if a is None else f"{r / a:.2f}x",
            ]
        )
    headers = ["operation", "tarv", "rival", "tarv/rival", "floor", "alloc floor"]
    print(_table([*headers, "tarv/alloc", "rival/alloc"], rows))
    print()
    rows = []
    for key in INSTRUCTION_PROBES:
        t, r = per_op[key, "tarv"], per_op[key, "rival"]
        rows.append([PROBE_KEYS[key].label, f"{t:.1f}", f"{r:.1f}", f"{t / r:.2f}"])
    print(_table(["probe, per statement", "tarv", "rival", "tarv/rival"], rows))


# --------------------------------------------------------------------------- reports


def _table(headers, rows, text_last=False):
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


def summarise(runs, stat):
    """Per run, the min (or median) of its rounds; the figure is the median over the runs."""
    pick = min if stat == "min" else statistics.median
    per_run = [{key: pick(values) for key, values in samples.items()} for samples in runs]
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
    for key in INSTRUCTION_KEYS:
        label = next(op.label for op in OPS if op.key == key)
        needed = 1.5 if key == "require_1" else 1.0
        targets.append(
            at_least(f"rival / tarv: {label}", ns[key, "rival"] / ns[key, "tarv"], needed)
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
        report_operations(ns, per_run, memory)
        targets += evaluate_targets(ns, memory)
    if ("import_warm", "tarv") in ns:
        report_probes(ns, per_run)
        targets += probe_targets(ns)
    report_targets(targets)
    return ns, per_run, targets


def report_operations(ns, per_run, memory):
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
    print(
        _table(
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
    print("tarv against the Cython rival (rival/tarv below 1: tarv is slower)")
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
    print(_table([*headers, "rival/floor", "rival/alloc"], rows))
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
    print("require by number of subjects")
    print(
        _table(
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
    print(
        f"memory per object over {MEMORY_COUNT:,} live objects (bytes; traced = tracemalloc, "
        "resident = /proc/self/statm growth; one fresh process per figure)"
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
    print(_table(["object", *headers], rows))
    print()


def report_probes(ns, per_run):
    """The probes' tables: at scale (ns per object), the live build, the imports."""
    print(
        "tarv against the Cython rival at scale, collector on, ns per object "
        "(rival/tarv below 1: tarv is slower)"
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
    print(_table([*headers, "tarv/alloc"], rows))
    print()
    print(
        f"{LIVE_COUNT:,} live names in entered {SCOPE_WIDTH}-value scopes, collector on, "
        "ns per name"
    )
    rows = []
    for key, label in zip(LIVE_KEYS, ("build, all held", "release, all dropped"), strict=True):
        rows.append([label, *rival_cells(ns, per_run, key)])
    print(_table(["phase", "tarv ns", "rival ns", "rival/tarv", "over runs"], rows))
    print()
    print("import in a fresh interpreter, ms (cold: empty bytecode cache)")
    rows = []
    for key, mode in zip(IMPORT_KEYS, IMPORT_MODES, strict=True):
        t, r = ns[key, "tarv"] / 1e6, ns[key, "rival"] / 1e6
        rows.append([f"import, {mode}", f"{t:.3f}", f"{r:.3f}", f"{t / r:.2f}"])
    print(_table(["import", "tarv ms", "rival ms", "tarv/rival"], rows))
    print()


def probe_targets(ns):
    """The probes' targets: (text, measured, limit, holds)."""
    targets = []
    keys = [probe.key for probe in PROBES if probe.key != "prove_64"] + list(LIVE_KEYS)
    labels = {probe.key: probe.label for probe in PROBES}
    labels.update(live_build=f"{LIVE_COUNT:,} live names", live_release=f"{LIVE_COUNT:,} released")
    for key in keys:
        measured = ns[key, "rival"] / ns[key, "tarv"]
        targets.append((f"rival / tarv: {labels[key]}", measured, ">= 1", measured >= 1.0))
    needed = 0.8 if sys.version_info < (3, 12) else 1.0
    measured = ns["prove_64", "rival"] / ns["prove_64", "tarv"]
    targets.append(
        (f"rival / tarv: {labels['prove_64']}", measured, f">= {needed:g}", measured >= needed)
    )
    warm = ns["import_warm", "tarv"] / 1e6
    targets.append(("import tarv, warm, ms", warm, "<= 1", warm <= 1.0))
    ratio = ns["import_warm", "tarv"] / ns["import_warm", "rival"]
    targets.append(("import tarv / import rival, warm", ratio, "<= 2.5", ratio <= 2.5))
    return targets


def report_targets(targets):
    print(
        _table(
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
    if ("import_warm", "tarv") in ns:
        for key in [*PROBE_KEYS, *LIVE_KEYS, *IMPORT_KEYS]:
            probe = PROBE_KEYS.get(key)
            entry = {} if probe is None else {"label": probe.label, "statement": probe.stmt}
            entry["per_object"] = "ns" if key not in IMPORT_KEYS else "ns per import"
            for variant in PROBE_VARIANTS:
                if (key, variant) in ns:
                    entry[variant] = sample_figures(key, variant)
            entry["rival_over_tarv"] = ns[key, "rival"] / ns[key, "tarv"]
            entry["rival_over_tarv_runs"] = rival_ratios(per_run, key)
            probes[key] = entry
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


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="few short rounds (a smoke run)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 25, quick 5)")
    parser.add_argument(
        "--runs",
        type=int,
        default=1,
        help="interleaved runs, one after another in this process; figures are the median "
        "over the runs (default 1)",
    )
    parser.add_argument(
        "--stat",
        choices=("min", "median"),
        default="min",
        help="statistic of the rounds of a run (default min)",
    )
    parser.add_argument(
        "--instructions",
        action="store_true",
        help="count instructions per operation under callgrind instead of timing",
    )
    parser.add_argument(
        "--jobs",
        type=int,
        default=os.cpu_count() or 1,
        help="callgrind children at once (default: the number of CPUs)",
    )
    parser.add_argument(
        "--keep-profiles",
        metavar="DIR",
        help="keep the callgrind output files in DIR (for callgrind_annotate)",
    )
    parser.add_argument(
        "--only",
        choices=("operations", "probes"),
        help="time only the single operations (and memory) or only the probes at scale and "
        "of import (default both)",
    )
    parser.add_argument(
        "--live-rounds",
        type=int,
        help=f"rounds of the {LIVE_COUNT:,} live names probe (default 5, quick 1)",
    )
    parser.add_argument("--json", metavar="PATH", help="also write the results to PATH")
    parser.add_argument("--memory-child", help=argparse.SUPPRESS)
    parser.add_argument("--instructions-child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.memory_child:
        print(json.dumps(memory_child(*args.memory_child.split(":"))))
        return 0
    if args.instructions_child:
        instruction_child(*args.instructions_child.split(":"))
        return 0
    rival = load_rival()
    meta = {
        "python": platform.python_version(),
        "implementation": platform.python_implementation(),
        "machine": platform.machine(),
        "module": getattr(tarv, "__file__", "?"),
        "rival": getattr(rival, "__file__", "?"),
        "started": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
    }
    if args.instructions:
        per_op = run_instructions(max(1, args.jobs), args.keep_profiles)
        report_instructions(per_op, meta)
        if args.json:
            with open(args.json, "w") as out:
                figures = {f"{key}/{variant}": value for (key, variant), value in per_op.items()}
                json.dump({"meta": meta, "instructions_per_op": figures}, out, indent=1)
                out.write("\n")
        return 0
    rounds = args.rounds or (5 if args.quick else 25)
    sample_seconds = 0.002 if args.quick else 0.01
    meta.update(rounds=rounds, runs=args.runs, sample_seconds=sample_seconds)
    progress = sys.stderr.isatty()
    live_rounds = args.live_rounds or (1 if args.quick else 5)
    runs = []
    for index in range(max(1, args.runs)):
        label = f"run {index + 1}/{args.runs}: "
        samples = {}
        if args.only != "probes":
            samples.update(run_timings(rival, rounds, sample_seconds, progress, label))
        if args.only != "operations":
            samples.update(run_probes(rival, rounds, live_rounds, sample_seconds, progress, label))
        runs.append(samples)
    memory = run_memory() if args.only != "probes" else None
    ns, per_run, targets = report(runs, memory, args.stat, meta)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(to_json(runs, memory, ns, per_run, targets, args.stat, meta), out, indent=1)
            out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
