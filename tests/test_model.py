"""Random sequences of operations agree, step by step, with the model in model.py.

A Hypothesis state machine drives the module and the model side by side: every step's outcome
(the result, or the exception class, message and notes) must be the same for both, and after
every step every named value reads the same in both.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import hypothesis.strategies as st
import model
from hypothesis import HealthCheck, settings
from hypothesis.stateful import (
    Bundle,
    RuleBasedStateMachine,
    consumes,
    initialize,
    invariant,
    multiple,
    rule,
)
from support import Raised, Value, outcome, predicted

import tarv._tarv as t


@dataclass(eq=False)
class Pair:
    real: Any
    model: Any


VALUES = [Value(i) for i in range(4)] + [None, 0, "text"]
KIND_TEXTS = ["Sorted", "Sorted", "_", "A1_b", "", "1abc", "a-b", "é", "x" * 128, "x" * 129]
STRANGERS = [None, 5, "Sorted", Value(99)]


def agree(real, expected) -> Any:
    """Assert that the two outcomes agree; return the real result of a success."""
    if isinstance(expected, Raised):
        assert real == expected, f"module {real!r}, model {expected}"
        return None
    assert not isinstance(real, Raised), f"expected success, the module raised {real}"
    return real


def pick(items: list[Any]) -> tuple[list[Any], list[Any]]:
    """Split a mixed list of Pairs and plain objects into real and model argument lists."""
    reals = [i.real if isinstance(i, Pair) else i for i in items]
    models = [i.model if isinstance(i, Pair) else i for i in items]
    return reals, models


class TarvMachine(RuleBasedStateMachine):
    named = Bundle("named")
    scopes = Bundle("scopes")
    provers = Bundle("provers")
    kinds = Bundle("kinds")
    proofs = Bundle("proofs")

    def __init__(self) -> None:
        super().__init__()
        self.all_named: list[Pair] = []
        # The real prover behind each model authority, to check proofs with their own authority.
        self.issuers: dict[int, Pair] = {}

    # Every run starts with two authorities of the same text, a kind of each, and named values
    # from a scope, so that the checking rules have something to work on from the first step.
    @initialize(target=provers)
    def two_provers(self):
        return multiple(self.define_proof("Sorted", None), self.define_proof("Sorted", None))

    @initialize(target=named)
    def first_named(self):
        self.first_scope = self.names([VALUES[0], VALUES[1]])
        return multiple(self.name(VALUES[0]), *self.enter(self.first_scope).values)

    # --- names ------------------------------------------------------------------------------

    @rule(target=named, value=st.sampled_from(VALUES))
    def name(self, value):
        real = agree(outcome(lambda: t.name(value)), predicted(lambda: model.name(value)))
        pair = Pair(real, model.name(value))
        assert type(real) is t.Named and repr(real) == model.named_repr(pair.model)
        self.all_named.append(pair)
        return pair

    @rule(target=scopes, values=st.lists(st.sampled_from(VALUES), max_size=4))
    def names(self, values):
        real = agree(outcome(lambda: t.names(*values)), predicted(lambda: model.names(*values)))
        return Pair(real, model.names(*values))

    @rule(n=st.integers(65, 70))
    def names_too_many(self, n):
        values = [VALUES[0]] * n
        agree(outcome(lambda: t.names(*values)), predicted(lambda: model.names(*values)))

    @rule(target=named, scope=scopes)
    def enter(self, scope):
        real = outcome(scope.real.__enter__)
        expected = predicted(lambda: model.enter(scope.model))
        got = agree(real, expected)
        if isinstance(expected, Raised):
            return multiple()
        assert type(got) is tuple and len(got) == len(expected)
        pairs = [Pair(r, m) for r, m in zip(got, expected, strict=True)]
        self.all_named.extend(pairs)
        return multiple(*pairs)

    @rule(scope=st.one_of(scopes, st.just("first")))
    def exit(self, scope):
        if scope == "first":
            scope = self.first_scope
        real = agree(
            outcome(lambda: scope.real.__exit__(None, None, None)),
            predicted(lambda: model.exit_(scope.model)),
        )
        assert real is False

    @rule(n=named)
    def value(self, n):
        real = outcome(lambda: n.real.value)
        expected = predicted(lambda: model.value(n.model))
        got = agree(real, expected)
        if not isinstance(expected, Raised):
            assert got is expected

    # --- proofs -----------------------------------------------------------------------------

    @rule(target=provers, text=st.sampled_from(KIND_TEXTS), tag=st.sampled_from([None, 1]))
    def define_proof(self, text, tag):
        real = outcome(lambda: t.define_proof(text, tag=tag))
        expected = predicted(lambda: model.define_proof(text, tag))
        got = agree(real, expected)
        if isinstance(expected, Raised):
            return multiple()
        pair = Pair(got, expected)
        self.issuers[id(pair.model.authority)] = pair
        return pair

    @rule(target=kinds, prover=provers)
    def kind(self, prover):
        real = prover.real.kind
        pair = Pair(real, model.prover_kind(prover.model))
        assert type(real) is t.ProofKind and real.kind == model.kind_text(pair.model)
        return pair

    def issue(self, prover, about, evidence):
        reals, models = pick(about)
        real = outcome(lambda: prover.real.prove(*reals, evidence=evidence))
        expected = predicted(lambda: model.prove(prover.model, models, evidence))
        got = agree(real, expected)
        if isinstance(expected, Raised):
            return multiple()
        assert type(got) is t.Proof and got.evidence is expected.evidence
        assert got.kind == model.kind_text(expected)
        assert repr(got) == model.proof_repr(expected)
        return Pair(got, expected)

    @rule(
        target=proofs,
        prover=provers,
        about=st.lists(named, max_size=3),
        evidence=st.sampled_from([None, VALUES[0], VALUES[1]]),
    )
    def prove(self, prover, about, evidence):
        return self.issue(prover, about, evidence)

    @rule(
        target=proofs,
        prover=provers,
        about=st.lists(st.one_of(named, named, st.sampled_from(STRANGERS)), min_size=1, max_size=4),
    )
    def prove_mixed(self, prover, about):
        return self.issue(prover, about, None)

    @rule(prover=provers, n=named, count=st.integers(65, 67))
    def prove_too_many(self, prover, n, count):
        reals, models = [n.real] * count, [n.model] * count
        agree(
            outcome(lambda: prover.real.prove(*reals)),
            predicted(lambda: model.prove(prover.model, models)),
        )

    @rule(
        kind=kinds,
        proof=st.one_of(proofs, proofs, proofs, named, st.sampled_from(STRANGERS)),
        about=st.lists(st.one_of(named, named, named, st.sampled_from(STRANGERS)), max_size=4),
    )
    def require(self, kind, proof, about):
        (real_proof,), (model_proof,) = pick([proof])
        reals, models = pick(about)
        agree(
            outcome(lambda: kind.real.require(real_proof, *reals)),
            predicted(lambda: model.require(kind.model, model_proof, models)),
        )

    @rule(kind=kinds, proof=proofs)
    def require_own_subjects(self, kind, proof):
        # The subjects exactly as issued: accepted unless the authority or a scope says no.
        reals = [self.real_of(m) for m in proof.model.subjects]
        agree(
            outcome(lambda: kind.real.require(proof.real, *reals)),
            predicted(lambda: model.require(kind.model, proof.model, proof.model.subjects)),
        )

    @rule(
        proof=proofs,
        about=st.lists(st.one_of(named, st.just("fresh")), max_size=2),
    )
    def require_by_issuer(self, proof, about):
        # Checked by a new ProofKind of its own authority, so the later rows of the check decide.
        issuer = self.issuers[id(proof.model.authority)]
        kind = Pair(issuer.real.kind, model.prover_kind(issuer.model))
        fresh = [Pair(t.name(VALUES[0]), model.name(VALUES[0])) for _ in about]
        about = [f if a == "fresh" else a for a, f in zip(about, fresh, strict=True)]
        reals, models = pick(about)
        agree(
            outcome(lambda: kind.real.require(proof.real, *reals)),
            predicted(lambda: model.require(kind.model, proof.model, models)),
        )

    @rule(proof=proofs, data=st.data())
    def require_rearranged(self, proof, data):
        # The proof's own subjects reordered, repeated or left out: only the exact list passes.
        subjects = list(proof.model.subjects)
        shapes = [st.permutations(subjects)]
        if subjects:
            shapes.append(st.lists(st.sampled_from(subjects), max_size=len(subjects) + 1))
        models = data.draw(st.one_of(shapes))
        reals = [self.real_of(m) for m in models]
        issuer = self.issuers[id(proof.model.authority)]
        kind = Pair(issuer.real.kind, model.prover_kind(issuer.model))
        agree(
            outcome(lambda: kind.real.require(proof.real, *reals)),
            predicted(lambda: model.require(kind.model, proof.model, models)),
        )

    @rule(proof=consumes(proofs))
    def drop_proof(self, proof):
        # Releasing a proof changes nothing for the named values it was about.
        del proof

    def real_of(self, model_named):
        for pair in self.all_named:
            if pair.model is model_named:
                return pair.real
        raise AssertionError("a model subject without its real named value")

    @invariant()
    def every_named_value_agrees(self):
        for pair in self.all_named:
            real = outcome(lambda p=pair: p.real.value)
            expected = predicted(lambda p=pair: model.value(p.model))
            got = agree(real, expected)
            if not isinstance(expected, Raised):
                assert got is expected


TarvMachine.TestCase.settings = settings(
    max_examples=3 * settings.default.max_examples // 2,
    stateful_step_count=40,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
TestTarvMachine = TarvMachine.TestCase
