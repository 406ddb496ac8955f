"""The single operations: what each statement is on tarv, the rival, the floors and plain
Python, the objects they use, the check that all of them behave alike, and their timing."""

from __future__ import annotations

import gc
import operator
import os
import re
import sys
import threading
import timeit
from dataclasses import dataclass

import pure

try:
    from tarv import _tarv as tarv
except ImportError as error:  # pragma: no cover - only without an installed module
    sys.exit(f"bench: cannot import tarv._tarv ({error}); install the package first")

# The command that the child processes run, whichever module starts them.
BENCH_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench.py")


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
