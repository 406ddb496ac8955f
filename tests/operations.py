"""The operations that the model tests, the property tests and the fuzzer drive, listed once.

Each operation runs on the module and on the model (model.py) side by side, on Pairs of an object
of the module and its counterpart in the model, and checks that both ended alike: the same result,
or the same exception class, arguments and notes. What it makes comes back as a Pair, for the
driver to keep. Choosing the arguments is the driver's part: Hypothesis strategies in
test_model.py and test_fuzz.py, the fuzzer's bytes in fuzz/fuzz_api.py, all drawing on the makers
here.
"""

from __future__ import annotations

import copy
import gc
import pickle
import types
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import model
from allocations import Failing, with_failing_allocation
from support import CLASSES, Raised, Text, Value, outcome, predicted

import tarv._tarv as t

try:
    from _testcapi import pyobject_vectorcall
except ImportError:  # only on builds without the test module
    pyobject_vectorcall = None

# The interpreter's own alias type, kept here: a fuzzed program may replace the attribute.
GENERIC_ALIAS = types.GenericAlias
MODEL_CLASSES = dict(zip(CLASSES, (model.Named, model.Names, model.Proof, model.ProofKind,
                                   model.Prover), strict=True))  # fmt: skip
# What a driver holds, by category; a receiver is taken from the category its callable names.
CATEGORIES = ("values", "named", "scopes", "provers", "kinds", "proofs")


@dataclass(eq=False)
class Pair:
    real: Any
    model: Any
    # Of a proof: the Pairs of the named values it was issued about, in order.
    subjects: list[Pair] | None = None


def same(obj: Any) -> Pair:
    """A plain object, which the module and the model are given alike."""
    return Pair(obj, obj)


class Disagreement(AssertionError):
    """The module and the model ended one operation differently."""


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


# --- argument makers ----------------------------------------------------------------------------


class Token:
    """A value that nothing else holds or compares."""

    def __repr__(self) -> str:
        return "Token()"


class HostileKey(str):
    """A keyword name whose comparison and hash count: the module compares names by their bytes,
    and `call` fails a call that compared or hashed one."""

    calls = 0

    def __eq__(self, other: object) -> bool:
        HostileKey.calls += 1
        return str.__eq__(self, other)

    def __hash__(self) -> int:
        HostileKey.calls += 1
        return str.__hash__(self)


def plain_values() -> list[Any]:
    """Values of every shape a callable meets that are not tarv's own: fresh ones per call."""
    return [None, 0, 7, "Sorted", "a-b", b"Sorted", Text("Sorted"), Token(), Value(0), Value(1)]


# Kind texts at every edge of the rule: valid, empty, a leading digit, foreign bytes, the longest
# valid one and one byte more, a NUL, a lone surrogate (which has no UTF-8 form).
KIND_TEXTS = ["Sorted", "_", "A1_b", "", "1abc", "a-b", "é", "A\n", "x" * 128, "x" * 129,
              "A\x00", "\udc80"]  # fmt: skip
# Characters that generated kind texts are made of: the identifier alphabet's edges and a few
# that no kind text may hold.
KIND_ALPHABET = "ABCXYZabcxyz_0189-\u00e9\x00"
# Parameter names of every callable, near misses, and names no callable has.
KEYWORDS = [
    "value", "values", "kind", "tag", "evidence", "about", "proof", "item",
    "_exc_type", "_exc_value", "_traceback", "x", "", "\udc80", "é", "proof ",
    HostileKey("kind"), HostileKey("proof"), HostileKey("evidence"),
]  # fmt: skip
# The fewest and the most arguments of a call around the limit of a proof's subjects and a
# scope's values, and the range of counts over it.
AROUND_THE_LIMIT = (model.MAX_SUBJECTS - 2, model.MAX_SUBJECTS + 2)
OVER_THE_LIMIT = (model.MAX_SUBJECTS + 1, model.MAX_SUBJECTS + 6)


# --- what a driver holds ------------------------------------------------------------------------


class Held:
    """The Pairs a driver holds, by category, so that what the module returns can be matched with
    what the model returns; and the Prover behind each model authority, to check its proofs."""

    def __init__(self) -> None:
        self.pairs: dict[str, list[Pair]] = {c: [] for c in CATEGORIES}
        self.issuers: dict[int, Pair] = {}

    def keep(self, category: str, pair: Pair) -> Pair:
        if category == "provers":
            self.issuers[id(pair.model.authority)] = pair
        self.pairs[category].append(pair)
        return pair

    def everything(self) -> list[Pair]:
        return [pair for category in CATEGORIES for pair in self.pairs[category]]

    def issuer_kind(self, proof: Pair) -> Pair | None:
        """A new ProofKind of the authority that issued `proof`, if its Prover is held."""
        issuer = self.issuers.get(id(proof.model.authority))
        if issuer is None:
            return None
        return Pair(issuer.real.kind, model.prover_kind(issuer.model))

    def same_value(self, what: str, real: Any, model_obj: Any) -> None:
        """`real` must be the real counterpart of the model's object `model_obj`."""
        for pair in self.everything():
            if pair.model is model_obj:
                if pair.real is not real:
                    raise Disagreement(f"{what}: {real!r} is not {pair.real!r}")
                return
        expected_type = next((c for c, mc in MODEL_CLASSES.items() if type(model_obj) is mc), None)
        if expected_type is not None:
            if type(real) is not expected_type:
                raise Disagreement(f"{what}: {real!r} for a model {model_obj!r}")
        elif real is not model_obj:
            raise Disagreement(f"{what}: {real!r} is not {model_obj!r}")


def starting_objects() -> Held:
    """Objects of every kind and state, made afresh, so that even a short program reaches every
    rule of a check: plain values; two authorities of one text and a kind; named values in an
    open scope, in a closed one and from name(); proofs by either authority, about open or closed
    subjects or none; and a scope not yet entered."""
    held = Held()
    for value in plain_values():
        held.keep("values", same(value))
    token = held.pairs["values"][7]
    prover = held.keep("provers", call("define_proof", None, [same("Sorted")]))
    other = held.keep("provers", call("define_proof", None, [same("Sorted")]))
    held.keep("kinds", kind_of(prover))
    named = held.keep("named", call("name", None, [token]))
    open_scope = held.keep("scopes", call("names", None, [token, same(7)]))
    a, b = (held.keep("named", n) for n in enter(open_scope))
    closing = call("names", None, [token])
    (closed,) = (held.keep("named", n) for n in enter(closing))
    for issuer, about in ((prover, [named, a]), (prover, [closed]), (other, [closed])):
        held.keep("proofs", call("prove", issuer, about, [("evidence", token)]))
    call("__exit__", closing, [same(None)] * 3)
    held.keep("proofs", call("prove", other, [named, a]))
    held.keep("proofs", call("prove", prover, []))
    held.keep("scopes", call("names", None, [token]))
    return held


# --- the callables ------------------------------------------------------------------------------

# The callables by name: the category of the object each is a method of (None for the module's
# functions, "classes" for __class_getitem__), and the category of what it returns, if kept.
RECEIVERS: dict[str, str | None] = {
    "name": None, "names": None, "define_proof": None, "prove": "provers", "require": "kinds",
    "__exit__": "scopes", "__class_getitem__": "classes",
}  # fmt: skip
RESULTS: dict[str, str] = {
    "name": "named", "names": "scopes", "define_proof": "provers", "prove": "proofs",
}  # fmt: skip
CALLABLES = list(RECEIVERS)
CLASS_PAIRS = [Pair(cls, MODEL_CLASSES[cls]) for cls in CLASSES]


def target(which: str, on: Pair | None) -> tuple[Any, model.CallDescription, Callable]:
    """The real callable, its description, and the model's semantics of the bound arguments."""
    if which == "name":
        return t.name, model.NAME, lambda b: model.name(b.slots["value"])
    if which == "names":
        return t.names, model.NAMES, lambda b: model.names(*b.extra)
    if which == "define_proof":
        return (
            t.define_proof,
            model.DEFINE_PROOF,
            lambda b: model.define_proof(b.slots["kind"], b.slots.get("tag")),
        )
    assert on is not None, f"{which} needs an object to be called on"
    if which == "prove":
        return (
            on.real.prove,
            model.PROVE,
            lambda b: model.prove(on.model, b.extra, b.slots.get("evidence")),
        )
    if which == "require":
        return (
            on.real.require,
            model.REQUIRE,
            lambda b: model.require(on.model, b.slots["proof"], b.extra),
        )
    if which == "__exit__":
        return on.real.__exit__, model.EXIT, lambda b: model.exit_(on.model)
    return on.real.__class_getitem__, model.class_getitem(on.real.__name__), lambda b: None


def call(
    which: str,
    on: Pair | None,
    args: Sequence[Pair],
    keywords: Sequence[tuple[str, Pair]] = (),
    *,
    raw: bool = False,
    failing: int | None = None,
) -> Pair | None:
    """`which` called on both sides alike; the Pair of what it returned, or None if it refused.

    `raw` passes the keywords as a vectorcall does, where a name may repeat; otherwise a dict
    keeps each name once (the last value, at the first name's position). With `failing`, the
    call's failing-th allocation fails; the outcome is then judged by `memory_failure`.
    """
    fn, desc, semantics = target(which, on)
    if not raw:
        keywords = list(dict(keywords).items())
    real_args = [a.real for a in args]
    model_args = [a.model for a in args]
    real_kws = [(k, v.real) for k, v in keywords]
    model_kws = [(k, v.model) for k, v in keywords]
    values = (*real_args, *(v for _, v in real_kws))
    names = tuple(k for k, _ in real_kws) or None
    real_kw = dict(real_kws)
    # Counted from here: the dict above hashes its keys, the call below must not.
    before = HostileKey.calls
    if raw:
        run = with_failing_allocation(failing, pyobject_vectorcall, fn, values, names)
    else:
        run = with_failing_allocation(failing, lambda: fn(*real_args, **real_kw))
    if HostileKey.calls != before:
        raise Disagreement(f"{desc.full_name} compared or hashed a keyword name")
    real = ended(run)
    expected = predicted(lambda: semantics(model.bind(desc, model_args, model_kws)))
    if run.failed and memory_failure(desc.full_name, real, expected):
        if which == "__exit__" and not isinstance(expected, Raised):
            # The model closed the scope; the module, stopped before, closes it now.
            fn(None, None, None)
        return None
    got = agree(desc.full_name, real, expected)
    if isinstance(expected, Raised):
        return None
    bound = model.bind(desc, real_args, real_kws)
    check_result(which, on, got, expected, bound)
    if which == "prove":
        # A proof is issued only about named values: every positional argument is one.
        return Pair(got, expected, list(args))
    return Pair(got, expected)


def check_result(which: str, on: Pair | None, got: Any, expected: Any, bound: model.Bound) -> None:
    """What a success of `which` must have returned, beyond agreeing with the model."""
    slots = bound.slots
    if which == "name":
        ok = type(got) is t.Named and got.value is slots["value"]
        ok = ok and repr(got) == model.named_repr(expected)
    elif which == "names":
        held = gc.get_referents(got)
        ok = type(got) is t.Names and len(held) == len(bound.extra)
        ok = ok and all(h is v for h, v in zip(held, bound.extra, strict=True))
    elif which == "define_proof":
        text = got.kind.kind if type(got) is t.Prover else None
        ok = type(text) is str and text == model.kind_text(model.prover_kind(expected))
    elif which == "prove":
        assert on is not None
        ok = (
            type(got) is t.Proof
            and got.evidence is slots.get("evidence")
            and got.kind == model.kind_text(expected)
            and repr(got) == model.proof_repr(expected)
            and on.real.kind.require(got, *bound.extra) is None
        )
    elif which == "require":
        ok = got is None and expected is None
    elif which == "__exit__":
        ok = got is False and expected is False
    else:
        assert on is not None
        item = slots["item"]
        args = item if type(item) is tuple else (item,)
        ok = (
            type(got) is GENERIC_ALIAS
            and got.__origin__ is on.real
            and len(got.__args__) == len(args)
            and all(a is b for a, b in zip(got.__args__, args, strict=True))
        )
    if not ok:
        raise Disagreement(f"{which}: unexpected result {got!r} for {bound!r}")


def ended(run: Failing) -> Any:
    """What a call returned, or the Raised of what it raised; the exception is not kept alive."""
    e, run.error = run.error, None
    if e is None:
        return run.result
    return Raised(type(e), e.args, getattr(e, "__notes__", None))


def memory_failure(what: str, real: Any, expected: Any) -> bool:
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


# --- entering, reading and checking ---------------------------------------------------------------


def enter(scope: Pair, *, failing: int | None = None) -> list[Pair]:
    """Names.__enter__ on both sides: the Pairs of the named values it gave, if it gave them.

    A failed entry stays entered, in the module as in the model.
    """
    run = with_failing_allocation(failing, scope.real.__enter__)
    real = ended(run)
    expected = predicted(model.enter, scope.model)
    if run.failed and memory_failure("Names.__enter__()", real, expected):
        return []
    got = agree("Names.__enter__()", real, expected)
    if isinstance(expected, Raised):
        return []
    if type(got) is not tuple or len(got) != len(expected):
        raise Disagreement(f"__enter__ gave {got!r}, the model {expected!r}")
    if any(type(named) is not t.Named for named in got):
        raise Disagreement(f"__enter__ gave {got!r}")
    return [Pair(r, m) for r, m in zip(got, expected, strict=True)]


def enter_with_arguments(scope: Pair, argument: Pair | None) -> None:
    """__enter__ takes nothing: the interpreter refuses a positional or a keyword argument."""
    if argument is not None:
        real = outcome(scope.real.__enter__, argument.real)
        message = "Names.__enter__() takes no arguments (1 given)"
    else:
        real = outcome(lambda: scope.real.__enter__(x=1))
        message = "Names.__enter__() takes no keyword arguments"
    agree("__enter__", real, interpreter_refusal(message))


def value(held: Held, named: Pair) -> None:
    """Named.value on both sides: the same refusal, or the very value (or its counterpart)."""
    expected = predicted(model.value, named.model)
    got = agree("value", outcome(lambda: named.real.value), expected)
    if not isinstance(expected, Raised):
        held.same_value("value", got, expected)


def every_named_value_agrees(held: Held) -> None:
    for named in held.pairs["named"]:
        value(held, named)


def kind_of(prover: Pair) -> Pair:
    """Prover.kind: a new ProofKind of the same authority."""
    kind = prover.real.kind
    expected = model.prover_kind(prover.model)
    if type(kind) is not t.ProofKind or kind.kind != model.kind_text(expected):
        raise Disagreement(f"Prover.kind gave {kind!r}")
    return Pair(kind, expected)


def kind_text(holder: Pair) -> None:
    """The kind text of a ProofKind or a Proof."""
    if holder.real.kind != model.kind_text(holder.model):
        raise Disagreement(f"kind text {holder.real.kind!r}")


def evidence(held: Held, proof: Pair) -> None:
    held.same_value("evidence", proof.real.evidence, proof.model.evidence)


def representation(pair: Pair) -> None:
    """repr: fixed for a Named, the kind for a Proof, the object's own for the other classes."""
    text = repr(pair.real)
    if isinstance(pair.model, model.Named):
        want = model.named_repr(pair.model)
    elif isinstance(pair.model, model.Proof):
        want = model.proof_repr(pair.model)
    else:
        want = text if type(pair.real) not in CLASSES else object.__repr__(pair.real)
    if text != want:
        raise Disagreement(f"repr {text!r}, expected {want!r}")


def referents(held: Held, pair: Pair) -> None:
    """What the collector's traversal reports: the values a Named, Names or Proof holds."""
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
        held.same_value("traversal", real_obj, model_obj)


def compare(a: Any, b: Any) -> None:
    """Equality and hash are by identity, whatever the other side's methods do."""
    if type(a) not in CLASSES:
        return
    if (a == b) is not (a is b) or (a != b) is (a is b) or (b == a) is not (a is b):
        raise Disagreement(f"{a!r} == {b!r} by content")
    if hash(a) != object.__hash__(a):
        raise Disagreement(f"hash of {a!r} is not its identity's")
    if len({a: 1, b: 2}) != (1 if a is b else 2):
        raise Disagreement("a dictionary merged different objects")


def require(kind: Pair, proof: Pair, about: Sequence[Pair]) -> None:
    """ProofKind.require as Python code calls it: the proof, then the subjects."""
    call("require", kind, [proof, *about])


# The ways `refused` tries to make or copy an instance, all of which the classes refuse.
REFUSALS = ("construct", "subclass", "copy", "deepcopy", *(f"pickle {p}" for p in range(5)))


def refused(cls: type, how: str, instance: Any) -> None:
    """The classes cannot be called, subclassed, copied or pickled."""
    name = f"tarv._tarv.{cls.__name__}"
    if how == "construct":
        real, message = outcome(cls), f"cannot create '{name}' instances"
    elif how == "subclass":
        real = outcome(type, "Sub", (cls,), {})
        message = f"type '{name}' is not an acceptable base type"
    else:
        if how == "copy":
            real = outcome(copy.copy, instance)
        elif how == "deepcopy":
            real = outcome(copy.deepcopy, [instance])
        else:
            real = outcome(pickle.dumps, instance, int(how.split()[1]))
        message = f"cannot pickle '{name}' object"
    agree(how, real, interpreter_refusal(message))


def chain(start: Pair, depth: int, which: str, prover: Pair | None = None) -> Pair:
    """A chain of `depth` objects, each holding the next: Named values, scopes or proofs (of
    `prover`, with the next as evidence)."""
    real, mod = start.real, start.model
    for _ in range(depth):
        if which == "named":
            real, mod = t.name(real), model.name(mod)
        elif which == "scopes":
            real, mod = t.names(real), model.names(mod)
        else:
            assert prover is not None
            real = prover.real.prove(evidence=real)
            mod = model.prove(prover.model, [], mod)
    return Pair(real, mod)
