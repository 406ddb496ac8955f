"""Coverage-guided fuzzing of the whole API, every outcome checked against tests/model.py.

The fuzzer's bytes become a program of the operations in tests/operations.py, the same ones the
model tests and the property tests drive: every callable and attribute of the module, with well
and badly shaped arguments (missing, extra, repeated and unknown keywords, raw vectorcalls,
objects of every type, tarv's own objects as values), copies and pickles that must be refused,
deep chains of objects and allocations that fail. This file adds what only a program can do:
finalizers that run inside the module's releases and collections and call back into it or close
scopes, `__eq__` and `__hash__` methods that do the same, a `types.GenericAlias` replaced by code
that re-enters, and collections at chosen points. Any difference from the model, any exception
that the model does not predict, a crash or a sanitizer report ends the run with the input that
caused it.

The collector runs only where the program says: an automatic collection between a call and its
prediction could let a finalizer change the real side and the model side at different moments.

Run under a build with TARV_FUZZ and the fuzzer's sanitizer runtime preloaded; the README
(Development) shows the command. libFuzzer's options (a corpus folder, -max_total_time=...) pass
through; -runs=0 replays a corpus once.
"""

from __future__ import annotations

import gc
import os
import shlex
import sys
import traceback
import types
from typing import Any

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import atheris  # noqa: E402
import operations as ops  # noqa: E402
from allocations import with_failing_allocation  # noqa: E402
from operations import Disagreement, Pair, same  # noqa: E402
from support import CLASSES, Raised, Text, outcome  # noqa: E402

try:
    import _testcapi  # noqa: F401 - only asked whether it is there
except ImportError:  # only on builds without the test module
    FAILS_ALLOCATIONS = False
else:
    FAILS_ALLOCATIONS = True

MAX_HELD = 24
MAX_STEPS = 64
MAX_NESTING = 3
TRACE = bool(os.environ.get("TARV_FUZZ_TRACE"))
# Where each class's instances are held, for the operations that need one of a given class.
CATEGORY_OF = dict(zip(CLASSES, ("named", "scopes", "proofs", "kinds", "provers"), strict=True))


class Deliberate(Exception):
    """Raised on purpose by the program's own callbacks."""


def trace(line: str) -> None:
    """With TARV_FUZZ_TRACE set, each step is printed: for reading what an input does."""
    if TRACE:
        print(line, file=sys.stderr)


class Program:
    def __init__(self, data: bytes):
        self.fdp = atheris.FuzzedDataProvider(data)
        self.held: ops.Held | None = ops.starting_objects()
        self.problems: list[str] = []
        self.steps = 0
        self.failing = False
        self.nesting = 0

    # --- decoding -----------------------------------------------------------------------------

    def int(self, lo: int, hi: int) -> int:
        return self.fdp.ConsumeIntInRange(lo, hi)

    def choice(self, items: list[Any]) -> Any:
        return items[self.int(0, len(items) - 1)]

    def pick(self, category: str) -> Pair | None:
        assert self.held is not None
        items = self.held.pairs[category]
        return self.choice(items) if items else None

    def any_pair(self) -> Pair:
        return self.pick(self.choice(list(ops.CATEGORIES))) or same(None)

    def keep(self, category: str, pair: Pair) -> Pair:
        assert self.held is not None
        items = self.held.pairs[category]
        if len(items) >= MAX_HELD:
            items.pop(self.int(0, len(items) - 1))
        return self.held.keep(category, pair)

    def text(self) -> Pair:
        how = self.int(0, 3)
        if how == 0:
            s = self.choice(ops.KIND_TEXTS)
        elif how == 1:
            s = self.fdp.ConsumeUnicode(self.int(0, 140))
        elif how == 2:
            s = "".join(self.choice(list(ops.KIND_ALPHABET)) for _ in range(self.int(0, 130)))
        else:
            s = Text(self.fdp.ConsumeUnicodeNoSurrogates(self.int(0, 20)))
        return same(s)

    def argument(self) -> Pair:
        return self.text() if self.int(0, 7) == 0 else self.any_pair()

    def failing_allocation(self, most: int, one_in: int) -> int | None:
        """Which allocation of the next call fails, if any: one call in `one_in`."""
        if not FAILS_ALLOCATIONS or self.int(0, one_in - 1) != 0:
            return None
        k = self.int(0, most) - 1
        return None if k < 0 else k

    # --- the run ------------------------------------------------------------------------------

    def run(self) -> None:
        hook = sys.unraisablehook
        sys.unraisablehook = self.unraisable
        try:
            while self.fdp.remaining_bytes() and self.steps < MAX_STEPS:
                self.step()
                assert self.held is not None
                ops.every_named_value_agrees(self.held)
            # Nothing is held any more, and the callbacks that the last collection runs take no
            # step.
            self.held = None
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
        operation = self.choice(OPERATIONS)
        trace(f"{'  ' * self.nesting}{operation.__name__}")
        operation(self)

    def nested(self) -> None:
        """A step taken from inside a finalizer, comparison or alias: every error is recorded."""
        if self.nesting >= MAX_NESTING or self.steps >= MAX_STEPS or self.held is None:
            return
        self.nesting += 1
        # What the nested step itself hashes is not the module's doing in the call around it.
        hashed = ops.HostileKey.calls
        try:
            self.step()
        except BaseException:  # noqa: BLE001 - reported with the rest at the end
            self.problems.append(traceback.format_exc())
        finally:
            self.nesting -= 1
            ops.HostileKey.calls = hashed

    # --- the operations, decoded --------------------------------------------------------------

    def call(self) -> None:
        which = self.choice(ops.CALLABLES)
        owner = self.int(0, len(CLASSES) - 1)
        receiver = ops.RECEIVERS[which]
        on = None
        if receiver == "classes":
            on = ops.CLASS_PAIRS[owner]
        elif receiver is not None:
            on = self.pick(receiver)
            if on is None:
                return
        count = self.int(0, 4)
        if self.int(0, 15) == 0:
            count = self.int(*ops.AROUND_THE_LIMIT)
        args = [self.argument() for _ in range(count)]
        if which == "define_proof" and args and self.fdp.ConsumeBool():
            args[0] = self.text()
        if count > 4 and self.fdp.ConsumeBool():
            args = [args[0]] * count
        keywords = [
            (self.choice(ops.KEYWORDS), self.argument())
            for _ in range(self.int(0, 3) if self.int(0, 2) == 0 else 0)
        ]
        raw = ops.pyobject_vectorcall is not None and self.fdp.ConsumeBool()
        failing = self.failing_allocation(40, 8)
        trace(f"  {which} {len(args)} arguments {keywords!r} raw={raw} failing={failing}")
        self.failing = failing is not None
        try:
            made = ops.call(which, on, args, keywords, raw=raw, failing=failing)
        finally:
            self.failing = False
        category = ops.RESULTS.get(which)
        if made is not None and category is not None:
            self.keep(category, made)

    def check(self) -> None:
        """require of a proof with its own subjects, rearranged or not, by its own authority or not.

        Random arguments seldom get past the type checks; these reach every rule of the check.
        """
        assert self.held is not None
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
            kind = self.held.issuer_kind(proof)
            if kind is None:
                return
        ops.require(kind, proof, about)

    def enter(self) -> None:
        scope = self.pick("scopes")
        if scope is None:
            return
        shape = self.int(0, 5)
        if shape < 2:
            ops.enter_with_arguments(scope, self.any_pair() if shape == 0 else None)
            return
        failing = self.failing_allocation(20, 6)
        self.failing = failing is not None
        try:
            entered = ops.enter(scope, failing=failing)
        finally:
            self.failing = False
        for named in entered:
            self.keep("named", named)

    def read(self) -> None:
        """The attributes, by which the classes are read."""
        held = self.held
        assert held is not None
        how = self.int(0, 6)
        if how == 0:
            named = self.pick("named")
            if named is not None:
                ops.value(held, named)
        elif how == 1:
            prover = self.pick("provers")
            if prover is not None:
                self.keep("kinds", ops.kind_of(prover))
        elif how == 2:
            holder = self.pick("kinds") or self.pick("proofs")
            if holder is not None:
                ops.kind_text(holder)
        elif how == 3:
            proof = self.pick("proofs")
            if proof is not None:
                ops.evidence(held, proof)
        elif how == 4:
            ops.representation(self.any_pair())
        elif how == 5:
            ops.compare(self.any_pair().real, self.any_pair().real)
        else:
            ops.referents(held, self.any_pair())

    def refuse(self) -> None:
        cls = self.choice(CLASSES)
        how = self.choice(list(ops.REFUSALS))
        instance = None
        if how not in ("construct", "subclass"):
            pair = self.pick(CATEGORY_OF[cls])
            if pair is None:
                return
            instance = pair.real
        ops.refused(cls, how, instance)

    def chain(self) -> None:
        """A deep chain of objects, each holding the next, released at once or kept."""
        depth = self.int(1, 3000)
        how = self.int(0, 2)
        start = self.any_pair()
        prover = self.pick("provers")
        if prover is None:
            how %= 2
        category = ("named", "scopes", "proofs")[how]
        made = ops.chain(start, depth, category, prover)
        if self.fdp.ConsumeBool():
            self.keep(category, made)

    # --- releases, collections and code that runs inside them --------------------------------

    def drop(self) -> None:
        """Let go of an object, sometimes with an allocation of its release failing."""
        assert self.held is not None
        items = self.held.pairs[self.choice(list(ops.CATEGORIES))]
        if not items:
            return
        i = self.int(0, len(items) - 1)
        failing = self.failing_allocation(10, 4)
        self.failing = failing is not None
        # A MemoryError here is the list's own shrinking, before anything is released.
        with_failing_allocation(failing, items.__delitem__, i)
        self.failing = False

    def collect(self) -> None:
        gc.collect(self.int(0, 2))

    def action(self) -> Any:
        """What a callback does when it runs: close a scope, take a nested step, or raise."""
        how = self.int(0, 3)
        if how == 0:
            scope = self.pick("scopes")

            def close() -> None:
                if scope is not None:
                    ops.call("__exit__", scope, [same(None)] * 3)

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
            self.keep("named", ops.call("name", None, [same(obj)]))
        elif where == 1:
            self.keep("scopes", ops.call("names", None, [same(obj), self.any_pair()]))
        elif where == 2:
            prover = self.pick("provers")
            if prover is not None:
                self.keep("proofs", ops.call("prove", prover, [], [("evidence", same(obj))]))
        else:
            # A cycle through a Named or a Names: only the collector frees it.
            cycle: list[Any] = [obj]
            made = ops.call("name" if where == 3 else "names", None, [same(cycle)])
            assert made is not None
            cycle.append(made.real)
            self.keep("named" if where == 3 else "scopes", made)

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

        self.keep("values", same(Hostile()))

    def alias(self) -> None:
        """__class_getitem__ with a types.GenericAlias that re-enters the module first."""
        cls = self.choice(CLASSES)
        action = self.action()
        item = self.any_pair()

        def replacement(*args: Any) -> Any:
            self.run_action(action, swallow=False)
            return ops.GENERIC_ALIAS(*args)

        types.GenericAlias = replacement
        try:
            real = outcome(cls.__class_getitem__, item.real)
        finally:
            types.GenericAlias = ops.GENERIC_ALIAS
        if isinstance(real, Raised):
            # The replacement's own error is passed on unchanged.
            if real != Raised(Deliberate, ("from a callback",), None):
                raise Disagreement(f"__class_getitem__ raised {real!r}")
            return
        if type(real) is not ops.GENERIC_ALIAS or real.__origin__ is not cls:
            raise Disagreement(f"__class_getitem__ gave {real!r}")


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
