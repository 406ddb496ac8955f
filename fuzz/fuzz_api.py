"""Coverage-guided fuzzing of the whole API, every outcome checked against tests/model.py.

The fuzzer's bytes become a program of calls: every callable and attribute of the module, with
well and badly shaped arguments (missing, extra, repeated and unknown keywords, raw vectorcalls,
objects of every type, tarv's own objects as values), copies and pickles that must be refused,
finalizers that run inside the module's releases and collections and call back into it or close
scopes, `__eq__` and `__hash__` methods that do the same, a `types.GenericAlias` replaced by code
that re-enters, deep chains of objects, and collections at chosen points. Each call runs on the
real module and on the model side by side; any difference, any exception that the model does not
predict, a crash or a sanitizer report ends the run with the input that caused it.

The collector runs only where the program says: an automatic collection between a call and its
prediction could let a finalizer change the real side and the model side at different moments.

Run under a build with TARV_FUZZ and the fuzzer's sanitizer runtime preloaded; the README
(Development) shows the command. libFuzzer's options (a corpus folder, -max_total_time=...) pass
through; -runs=0 replays a corpus once.
"""

from __future__ import annotations

import copy
import gc
import os
import pickle
import shlex
import sys
import traceback
import types
from dataclasses import dataclass
from typing import Any

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import atheris  # noqa: E402
import model  # noqa: E402
from support import Raised, outcome, predicted  # noqa: E402

import tarv._tarv as t  # noqa: E402

try:
    import _testcapi
    from _testcapi import pyobject_vectorcall
except ImportError:  # only on builds without the test module
    _testcapi = None
    pyobject_vectorcall = None

# The interpreter's own alias type: a program may replace the attribute while it runs.
GENERIC_ALIAS = types.GenericAlias
CLASSES = [t.Named, t.Names, t.Proof, t.ProofKind, t.Prover]
MODEL_CLASSES = {
    model.Named: t.Named,
    model.Names: t.Names,
    model.Proof: t.Proof,
    model.ProofKind: t.ProofKind,
    model.Prover: t.Prover,
}
# The categories of objects a program holds; each is a list of Pairs.
CATEGORIES = ("values", "named", "scopes", "provers", "kinds", "proofs")
MAX_HELD = 24
MAX_STEPS = 64
MAX_NESTING = 3
TRACE = bool(os.environ.get("TARV_FUZZ_TRACE"))
KIND_TEXTS = [
    "Sorted",
    "_",
    "A1_b",
    "",
    "1abc",
    "a-b",
    "é",
    "x" * 128,
    "x" * 129,
    "A\x00",
    "\udc80",
]


class HostileKey(str):
    """A keyword name whose comparison and hash count: the module compares names by their bytes."""

    calls = 0

    def __eq__(self, other: object) -> bool:
        HostileKey.calls += 1
        return str.__eq__(self, other)

    def __hash__(self) -> int:
        HostileKey.calls += 1
        return str.__hash__(self)


KEYWORDS = [
    "value", "kind", "tag", "evidence", "proof", "item", "_exc_type", "_exc_value",
    "_traceback", "values", "x", "", "\udc80", "é", "proof ",
    HostileKey("kind"), HostileKey("proof"), HostileKey("evidence"),
]  # fmt: skip


class Value:
    """An object that only equals itself."""

    def __init__(self, i: int):
        self.i = i

    def __repr__(self) -> str:
        return f"Value({self.i})"


class Text(str):
    """A str subclass, accepted as a kind text."""


class Deliberate(Exception):
    """Raised on purpose by the program's own callbacks."""


def trace(line: str) -> None:
    """With TARV_FUZZ_TRACE set, each step is printed: for reading what an input does."""
    if TRACE:
        print(line, file=sys.stderr)


class Window:
    """A call with its k-th allocation failing, and how it ended; made before the call."""

    __slots__ = ("armed", "failed", "result", "error")

    def __init__(self) -> None:
        self.armed = self.failed = False
        self.result: Any = None
        self.error: BaseException | None = None

    def arm(self, k: int) -> bool:
        if k >= 0:
            # The frame object now, or the interpreter makes it (and fails) while unwinding.
            sys._getframe()
            self.armed = True
            _testcapi.set_nomemory(k, k + 1)
        return self.armed

    def disarm(self) -> bool:
        if self.armed:
            try:
                bytearray(64)
                self.failed = True
            except MemoryError:
                pass
            _testcapi.remove_mem_hooks()
        return False

    def outcome(self) -> Any:
        e = self.error
        if e is None:
            return self.result
        self.error = None
        return Raised(type(e), e.args, getattr(e, "__notes__", None))


@dataclass(eq=False)
class Pair:
    real: Any
    model: Any
    # Of a proof: the Pairs of the named values it was issued about, in order.
    subjects: list[Pair] | None = None


class Disagreement(AssertionError):
    pass


def agree(what: str, real: Any, expected: Any) -> Any:
    """Check that the module and the model ended a call alike; return the real result."""
    if isinstance(expected, Raised):
        if real != expected:
            raise Disagreement(f"{what}: module {real!r}, model {expected!r}")
        return None
    if isinstance(real, Raised):
        raise Disagreement(f"{what}: model {expected!r}, module raised {real!r}")
    return real


def interpreter_refusal(message: str) -> Raised:
    """A refusal worded by the interpreter itself, not by the module."""
    return Raised(TypeError, (message,), None)


class Program:
    def __init__(self, data: bytes):
        self.fdp = atheris.FuzzedDataProvider(data)
        self.held: dict[str, list[Pair]] = {c: [] for c in CATEGORIES}
        self.issuers: dict[int, Pair] = {}
        self.problems: list[str] = []
        self.steps = 0
        self.failing = False
        self.nesting = 0
        for v in (None, 0, "Sorted", b"Sorted", Text("Sorted"), Value(0), Value(1)):
            self.keep("values", Pair(v, v))
        # Two authorities of one text, a kind, a proof and named values to work on from the start,
        # so that short inputs reach the checks too.
        for _ in range(2):
            self.keep("provers", Pair(t.define_proof("Sorted"), model.define_proof("Sorted")))
        prover = self.held["provers"][0]
        self.keep("kinds", Pair(prover.real.kind, model.prover_kind(prover.model)))
        values = (self.held["values"][5].real, 0)
        scope = self.keep("scopes", Pair(t.names(*values), model.names(*values)))
        entered = zip(scope.real.__enter__(), model.enter(scope.model), strict=True)
        subjects = [self.keep("named", Pair(r, m)) for r, m in entered]
        subjects.append(self.keep("named", Pair(t.name(values[0]), model.name(values[0]))))
        issued = prover.real.prove(*[s.real for s in subjects], evidence=values[0])
        mp = model.prove(prover.model, [s.model for s in subjects], values[0])
        self.keep("proofs", Pair(issued, mp, subjects))

    # --- choices ------------------------------------------------------------------------------

    def int(self, lo: int, hi: int) -> int:
        return self.fdp.ConsumeIntInRange(lo, hi)

    def pick(self, category: str) -> Pair | None:
        items = self.held[category]
        return items[self.int(0, len(items) - 1)] if items else None

    def any_pair(self) -> Pair:
        category = CATEGORIES[self.int(0, len(CATEGORIES) - 1)]
        return self.pick(category) or Pair(None, None)

    def keep(self, category: str, pair: Pair) -> Pair:
        if category == "provers":
            # The Prover behind each model authority, so that its proofs can be checked by it.
            self.issuers[id(pair.model.authority)] = pair
        items = self.held[category]
        if len(items) >= MAX_HELD:
            items.pop(self.int(0, len(items) - 1))
        items.append(pair)
        return pair

    def text(self) -> Pair:
        how = self.int(0, 3)
        if how == 0:
            s = KIND_TEXTS[self.int(0, len(KIND_TEXTS) - 1)]
        elif how == 1:
            s = self.fdp.ConsumeUnicode(self.int(0, 140))
        elif how == 2:
            s = "".join(
                "ABCXYZabcxyz_0189-\u00e9\x00"[self.int(0, 19)] for _ in range(self.int(0, 130))
            )
        else:
            s = Text(self.fdp.ConsumeUnicodeNoSurrogates(self.int(0, 20)))
        return Pair(s, s)

    def argument(self) -> Pair:
        return self.text() if self.int(0, 7) == 0 else self.any_pair()

    # --- the run ------------------------------------------------------------------------------

    def run(self) -> None:
        hook = sys.unraisablehook
        sys.unraisablehook = self.unraisable
        try:
            while self.fdp.remaining_bytes() and self.steps < MAX_STEPS:
                self.step()
                self.every_named_value_agrees()
            self.held.clear()
            gc.collect()
        finally:
            sys.unraisablehook = hook
        if self.problems:
            raise Disagreement("\n".join(self.problems))

    def unraisable(self, info: Any) -> None:
        if self.failing and issubclass(info.exc_type, MemoryError):
            return
        self.problems.append(f"unraisable: {info.exc_type.__name__}: {info.exc_value!r}")

    def step(self) -> None:
        self.steps += 1
        operation = OPERATIONS[self.int(0, len(OPERATIONS) - 1)]
        trace(f"{'  ' * self.nesting}{operation.__name__}")
        operation(self)

    def nested(self) -> None:
        """A step taken from inside a finalizer, comparison or alias: every error is recorded."""
        if self.nesting >= MAX_NESTING or self.steps >= MAX_STEPS or not self.held:
            return
        self.nesting += 1
        # What the nested step itself hashes is not the module's doing in the call around it.
        hashed = HostileKey.calls
        try:
            self.step()
        except BaseException:  # noqa: BLE001 - reported with the rest at the end
            self.problems.append(traceback.format_exc())
        finally:
            self.nesting -= 1
            HostileKey.calls = hashed

    def every_named_value_agrees(self) -> None:
        for pair in list(self.held.get("named", ())):
            self.read_value(pair)

    def read_value(self, pair: Pair) -> None:
        expected = predicted(model.value, pair.model)
        got = agree("value", outcome(lambda: pair.real.value), expected)
        if not isinstance(expected, Raised):
            self.same_value("value", got, expected)

    def same_value(self, what: str, real: Any, model_obj: Any) -> None:
        """`real` must be the real counterpart of the model's object `model_obj`."""
        for items in self.held.values():
            for pair in items:
                if pair.model is model_obj:
                    if pair.real is not real:
                        raise Disagreement(f"{what}: {real!r} is not {pair.real!r}")
                    return
        expected_type = MODEL_CLASSES.get(type(model_obj))
        if expected_type is not None:
            if type(real) is not expected_type:
                raise Disagreement(f"{what}: {real!r} for a model {model_obj!r}")
        elif real is not model_obj:
            raise Disagreement(f"{what}: {real!r} is not {model_obj!r}")

    # --- calls of the module's callables ------------------------------------------------------

    def call(self) -> None:
        which = self.int(0, 6)
        owner = CLASSES[self.int(0, 4)]
        target = self.target(which, owner)
        if target is None:
            return
        call, desc, semantics, category = target
        count = self.int(0, 4)
        if self.int(0, 15) == 0:
            count = self.int(62, 66)
        args = [self.argument() for _ in range(count)]
        if which == 2 and args and self.fdp.ConsumeBool():
            args[0] = self.text()
        if count > 4 and self.fdp.ConsumeBool():
            args = [args[0]] * count
        kws = [
            (KEYWORDS[self.int(0, len(KEYWORDS) - 1)], self.argument())
            for _ in range(self.int(0, 3) if self.int(0, 2) == 0 else 0)
        ]
        raw = pyobject_vectorcall is not None and self.fdp.ConsumeBool()
        real_args = [a.real for a in args]
        model_args = [a.model for a in args]
        if not raw:
            # A dict keeps each name once: the last value, at the first name's position.
            kws = list(dict(kws).items())
        real_kws = [(k, v.real) for k, v in kws]
        model_kws = [(k, v.model) for k, v in kws]
        values = tuple(real_args) + tuple(v for _, v in real_kws)
        names = tuple(k for k, _ in real_kws) or None
        real_kw = dict(real_kws)
        failing = self.int(0, 40) - 1 if _testcapi is not None and self.int(0, 7) == 0 else -1
        before = HostileKey.calls
        # Nothing between arming and disarming allocates but the call itself.
        window = Window()
        self.failing = window.arm(failing)
        try:
            if raw:
                window.result = pyobject_vectorcall(call, values, names)
            else:
                window.result = call(*real_args, **real_kw)
        except BaseException as e:  # noqa: BLE001 - compared below
            window.error = e
        self.failing = window.disarm()
        real = window.outcome()
        trace(
            f"  {desc.full_name} {real_args!r} {real_kws!r} raw={raw} failing={failing}: {real!r}"
        )
        if HostileKey.calls != before:
            raise Disagreement(f"{desc.full_name} compared or hashed a keyword name")
        expected = predicted(lambda: semantics(model.bind(desc, model_args, model_kws)))
        if window.failed and self.memory_failure(desc.full_name, real, expected):
            if which == 5 and not isinstance(expected, Raised):
                # The model closed the scope; the module, stopped before, closes it now.
                call(None, None, None)
            return
        got = agree(desc.full_name, real, expected)
        if isinstance(expected, Raised):
            return
        bound = model.bind(desc, real_args, real_kws)
        self.check_result(desc.full_name, got, expected, bound, owner)
        if category is not None:
            pair = Pair(got, expected)
            if category == "proofs":
                pair.subjects = [
                    Pair(r, m) for r, m in zip(bound.extra, expected.subjects, strict=True)
                ]
            self.keep(category, pair)

    def check(self) -> None:
        """require of a proof with its own subjects, rearranged or not, by its own authority or not.

        Random arguments seldom get past the type checks; these reach every rule of the check.
        """
        proof = self.pick("proofs")
        if proof is None or proof.subjects is None:
            return
        about = list(proof.subjects)
        how = self.int(0, 4)
        if how == 1 and about:
            about.pop(self.int(0, len(about) - 1))
        elif how == 2:
            named = self.pick("named")
            if named is not None:
                about.insert(self.int(0, len(about)), named)
        elif how == 3 and about:
            i, j = self.int(0, len(about) - 1), self.int(0, len(about) - 1)
            about[i], about[j] = about[j], about[i]
        elif how == 4:
            about = [self.argument() for _ in range(self.int(0, 3))]
        kind = self.pick("kinds")
        if kind is None or self.fdp.ConsumeBool():
            # The checking side of the proof's own authority, made now.
            issuer = self.issuers.get(id(proof.model.authority))
            if issuer is None:
                return
            kind = Pair(issuer.real.kind, model.prover_kind(issuer.model))
        agree(
            "ProofKind.require()",
            outcome(lambda: kind.real.require(proof.real, *[a.real for a in about])),
            predicted(lambda: model.require(kind.model, proof.model, [a.model for a in about])),
        )

    def memory_failure(self, what: str, real: Any, expected: Any) -> bool:
        """Judge an outcome under a failed allocation; True if it was the failure's own."""
        if not isinstance(real, Raised):
            return False
        if real.type is MemoryError:
            return True
        if real.type.__name__ == "InternalFailure" and real.type.__bases__ == (BaseException,):
            return True
        if real.type is RuntimeError and real.args == (model.INTERNAL_FAULT,):
            return True
        # A refusal whose text could not be made keeps its class.
        if isinstance(expected, Raised) and real.type is expected.type:
            return True
        raise Disagreement(f"{what} with an allocation failing: {real!r}, model {expected!r}")

    def target(self, which: int, owner: type) -> tuple | None:
        """The real callable, its description, the model's semantics and where results go."""
        if which == 0:
            return t.name, model.NAME, lambda b: model.name(b.slots["value"]), "named"
        if which == 1:
            return t.names, model.NAMES, lambda b: model.names(*b.extra), "scopes"
        if which == 2:
            return (
                t.define_proof,
                model.DEFINE_PROOF,
                lambda b: model.define_proof(b.slots["kind"], b.slots.get("tag")),
                "provers",
            )
        if which == 3:
            prover = self.pick("provers")
            if prover is None:
                return None
            return (
                prover.real.prove,
                model.PROVE,
                lambda b: model.prove(prover.model, b.extra, b.slots.get("evidence")),
                "proofs",
            )
        if which == 4:
            kind = self.pick("kinds")
            if kind is None:
                return None
            return (
                kind.real.require,
                model.REQUIRE,
                lambda b: model.require(kind.model, b.slots["proof"], b.extra),
                None,
            )
        if which == 5:
            scope = self.pick("scopes")
            if scope is None:
                return None
            return scope.real.__exit__, model.EXIT, lambda b: model.exit_(scope.model), None
        desc = model.class_getitem(owner.__name__)
        return owner.__class_getitem__, desc, lambda b: b, None

    def check_result(self, what: str, got: Any, expected: Any, bound: model.Bound, owner) -> None:
        if what == "name()":
            ok = type(got) is t.Named and got.value is bound.slots["value"]
        elif what == "names()":
            ok = type(got) is t.Names
        elif what == "define_proof()":
            ok = type(got) is t.Prover and got.kind.kind == model.kind_text(
                model.prover_kind(expected)
            )
        elif what == "Prover.prove()":
            ok = (
                type(got) is t.Proof
                and got.evidence is bound.slots.get("evidence")
                and got.kind == model.kind_text(expected)
                and repr(got) == model.proof_repr(expected)
            )
        elif what == "ProofKind.require()":
            ok = got is None and expected is None
        elif what == "Names.__exit__()":
            ok = got is False and expected is False
        else:
            item = bound.slots["item"]
            args = item if type(item) is tuple else (item,)
            ok = (
                type(got) is GENERIC_ALIAS
                and got.__origin__ is owner
                and len(got.__args__) == len(args)
                and all(a is b for a, b in zip(got.__args__, args, strict=True))
            )
        if not ok:
            raise Disagreement(f"{what}: unexpected result {got!r} for {bound!r}")

    def enter(self) -> None:
        scope = self.pick("scopes")
        if scope is None:
            return
        shape = self.int(0, 5)
        if shape == 0:
            real = outcome(scope.real.__enter__, self.any_pair().real)
            agree(
                "__enter__",
                real,
                interpreter_refusal("Names.__enter__() takes no arguments (1 given)"),
            )
            return
        if shape == 1:
            real = outcome(lambda: scope.real.__enter__(x=1))
            agree(
                "__enter__",
                real,
                interpreter_refusal("Names.__enter__() takes no keyword arguments"),
            )
            return
        enter = scope.real.__enter__
        failing = self.int(0, 20) - 1 if _testcapi is not None and self.int(0, 5) == 0 else -1
        window = Window()
        self.failing = window.arm(failing)
        try:
            window.result = enter()
        except BaseException as e:  # noqa: BLE001 - compared below
            window.error = e
        self.failing = window.disarm()
        real = window.outcome()
        # A failed entry stays entered, in the module as in the model.
        expected = predicted(model.enter, scope.model)
        if window.failed and self.memory_failure("Names.__enter__()", real, expected):
            return
        got = agree("Names.__enter__()", real, expected)
        if isinstance(expected, Raised):
            return
        if type(got) is not tuple or len(got) != len(expected):
            raise Disagreement(f"__enter__ gave {got!r}, the model {expected!r}")
        for real_named, model_named in zip(got, expected, strict=True):
            if type(real_named) is not t.Named:
                raise Disagreement(f"__enter__ gave {real_named!r}")
            self.keep("named", Pair(real_named, model_named))

    def read(self) -> None:
        """The attributes, by which the classes are read."""
        how = self.int(0, 6)
        if how == 0:
            named = self.pick("named")
            if named is not None:
                self.read_value(named)
        elif how == 1:
            prover = self.pick("provers")
            if prover is not None:
                kind = prover.real.kind
                mk = model.prover_kind(prover.model)
                if type(kind) is not t.ProofKind or kind.kind != model.kind_text(mk):
                    raise Disagreement(f"Prover.kind gave {kind!r}")
                self.keep("kinds", Pair(kind, mk))
        elif how == 2:
            holder = self.pick("kinds") or self.pick("proofs")
            if holder is not None and holder.real.kind != model.kind_text(holder.model):
                raise Disagreement(f"kind text {holder.real.kind!r}")
        elif how == 3:
            proof = self.pick("proofs")
            if proof is not None:
                self.same_value("evidence", proof.real.evidence, proof.model.evidence)
        elif how == 4:
            pair = self.any_pair()
            text = repr(pair.real)
            if isinstance(pair.model, model.Named):
                want = model.named_repr(pair.model)
            elif isinstance(pair.model, model.Proof):
                want = model.proof_repr(pair.model)
            else:
                want = text if type(pair.real) not in CLASSES else object.__repr__(pair.real)
            if text != want:
                raise Disagreement(f"repr {text!r}, expected {want!r}")
        elif how == 5:
            self.compare()
        else:
            self.referents()

    def referents(self) -> None:
        """What the collector's traversal reports: the values a Named, Names or Proof holds."""
        pair = self.any_pair()
        if type(pair.real) not in CLASSES:
            return
        m = pair.model
        if isinstance(m, model.Named):
            expected = [m.value_]
        elif isinstance(m, model.Names):
            expected = list(m.values)
        elif isinstance(m, model.Proof):
            expected = [] if m.evidence is None else [m.evidence]
        else:
            expected = []
        got = gc.get_referents(pair.real)
        tracked = isinstance(m, (model.Named, model.Names, model.Proof))
        if len(got) != len(expected) or gc.is_tracked(pair.real) is not tracked:
            raise Disagreement(f"{pair.real!r} reports {got!r}, expected {expected!r}")
        for real_obj, model_obj in zip(got, expected, strict=True):
            self.same_value("traversal", real_obj, model_obj)

    def compare(self) -> None:
        """Equality and hash are by identity, whatever the other side's methods do."""
        a, b = self.any_pair().real, self.any_pair().real
        if type(a) not in CLASSES:
            return
        if (a == b) is not (a is b) or (a != b) is (a is b) or (b == a) is not (a is b):
            raise Disagreement(f"{a!r} == {b!r} by content")
        if hash(a) != object.__hash__(a):
            raise Disagreement(f"hash of {a!r} is not its identity's")
        table = {a: 1, b: 2}
        if len(table) != (1 if a is b else 2):
            raise Disagreement("a dictionary merged different objects")

    # --- what the classes refuse --------------------------------------------------------------

    def refuse(self) -> None:
        cls = CLASSES[self.int(0, 4)]
        name = f"tarv._tarv.{cls.__name__}"
        how = self.int(0, 8)
        if how == 0:
            agree(
                "construct", outcome(cls), interpreter_refusal(f"cannot create '{name}' instances")
            )
            return
        if how == 1:
            agree(
                "subclass",
                outcome(type, "Sub", (cls,), {}),
                interpreter_refusal(f"type '{name}' is not an acceptable base type"),
            )
            return
        pair = self.pick({t.Named: "named", t.Names: "scopes", t.Proof: "proofs",
                          t.ProofKind: "kinds", t.Prover: "provers"}[cls])  # fmt: skip
        if pair is None:
            return
        if how == 2:
            real = outcome(copy.copy, pair.real)
        elif how == 3:
            real = outcome(copy.deepcopy, [pair.real])
        else:
            real = outcome(pickle.dumps, pair.real, how - 4)
        agree("copy", real, interpreter_refusal(f"cannot pickle '{name}' object"))

    # --- releases, collections and code that runs inside them --------------------------------

    def drop(self) -> None:
        """Let go of an object, sometimes with an allocation of its release failing."""
        items = self.held[CATEGORIES[self.int(0, len(CATEGORIES) - 1)]]
        if not items:
            return
        i = self.int(0, len(items) - 1)
        failing = self.int(0, 10) - 1 if _testcapi is not None and self.int(0, 3) == 0 else -1
        window = Window()
        self.failing = window.arm(failing)
        try:
            del items[i]
        except MemoryError:  # the list's own shrinking, before anything is released
            pass
        self.failing = window.disarm()

    def collect(self) -> None:
        gc.collect(self.int(0, 2))

    def action(self) -> Any:
        """What a callback does when it runs: close a scope, take a nested step, or raise."""
        how = self.int(0, 3)
        if how == 0:
            scope = self.pick("scopes")

            def close() -> None:
                if scope is not None:
                    agree(
                        "__exit__ from a callback",
                        outcome(scope.real.__exit__, None, None, None),
                        predicted(model.exit_, scope.model),
                    )

            return close
        if how == 1:
            return gc.collect
        if how == 2:
            return self.nested

        def fail() -> None:
            raise Deliberate("from a callback")

        return fail

    def run_action(self, action: Any, swallow: bool) -> None:
        if self.failing:
            # A release with an allocation failing: the action is left out on both sides alike.
            return
        try:
            action()
        except Deliberate:
            if not swallow:
                raise
        except BaseException:  # noqa: BLE001 - reported with the rest at the end
            self.problems.append(traceback.format_exc())

    def finalizer(self) -> None:
        """An object whose finalizer acts, held so that a release or a collection runs it."""
        program = self
        action = self.action()

        class Finalized:
            def __del__(self) -> None:
                program.run_action(action, swallow=True)

        obj = Finalized()
        where = self.int(0, 4)
        if where == 0:
            self.keep("named", Pair(t.name(obj), model.name(obj)))
        elif where == 1:
            values = (obj, self.any_pair().real)
            self.keep("scopes", Pair(t.names(*values), model.names(*values)))
        elif where == 2:
            prover = self.pick("provers")
            if prover is not None:
                self.keep(
                    "proofs",
                    Pair(prover.real.prove(evidence=obj), model.prove(prover.model, [], obj)),
                )
        else:
            # A cycle through a Named: only the collector frees it.
            cycle: list[Any] = [obj]
            real = t.name(cycle) if where == 3 else t.names(cycle)
            cycle.append(real)
            mod = model.name(cycle) if where == 3 else model.names(cycle)
            self.keep("named" if where == 3 else "scopes", Pair(real, mod))

    def hostile(self) -> None:
        """A value whose comparison and hash act, and which compares and hashes tarv objects."""
        program = self
        action = self.action()

        class Hostile:
            def __eq__(self, other: object) -> Any:
                program.run_action(action, swallow=True)
                return NotImplemented

            def __hash__(self) -> int:
                program.run_action(action, swallow=True)
                return id(self) >> 4

        obj = Hostile()
        self.keep("values", Pair(obj, obj))

    def alias(self) -> None:
        """__class_getitem__ with a types.GenericAlias that re-enters the module first."""
        cls = CLASSES[self.int(0, 4)]
        action = self.action()
        previous = types.GenericAlias
        item = self.any_pair()

        def replacement(*args: Any) -> Any:
            self.run_action(action, swallow=False)
            return GENERIC_ALIAS(*args)

        types.GenericAlias = replacement
        try:
            real = outcome(cls.__class_getitem__, item.real)
        finally:
            types.GenericAlias = previous
        if isinstance(real, Raised):
            # The replacement's own error is passed on unchanged.
            if real != Raised(Deliberate, ("from a callback",), None):
                raise Disagreement(f"__class_getitem__ raised {real!r}")
            return
        if type(real) is not GENERIC_ALIAS or real.__origin__ is not cls:
            raise Disagreement(f"__class_getitem__ gave {real!r}")

    def chain(self) -> None:
        """A deep chain of objects, each holding the next, released at once or kept."""
        depth = self.int(1, 3000)
        how = self.int(0, 2)
        real: Any = self.any_pair().real
        mod: Any = real
        prover = self.pick("provers")
        if prover is None:
            how %= 2
        for _ in range(depth):
            if how == 0:
                real, mod = t.name(real), model.name(mod)
            elif how == 1:
                real, mod = t.names(real), model.names(mod)
            elif prover is not None:
                real = prover.real.prove(evidence=real)
                mod = model.prove(prover.model, [], mod)
        if self.fdp.ConsumeBool():
            self.keep({0: "named", 1: "scopes"}.get(how, "proofs"), Pair(real, mod))


OPERATIONS = [
    Program.call,
    Program.call,
    Program.call,
    Program.enter,
    Program.read,
    Program.refuse,
    Program.drop,
    Program.collect,
    Program.finalizer,
    Program.hostile,
    Program.alias,
    Program.chain,
    Program.check,
    Program.check,
]


def test_one_input(data: bytes) -> None:
    Program(data).run()


def main() -> None:
    gc.disable()
    # libFuzzer starts its own workers (-fork, -jobs, -merge) by running a shell command made of
    # the first argument and its options: that command must be this interpreter and this file.
    command = f"{shlex.quote(sys.executable)} {shlex.quote(os.path.abspath(__file__))}"
    atheris.Setup([command, *sys.argv[1:]], test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
