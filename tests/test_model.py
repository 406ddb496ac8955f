"""Random sequences of operations agree, step by step, with the model in model.py.

A Hypothesis state machine drives the operations of operations.py, each on the module and the
model side by side: every step's outcome (the result, or the exception class, message and notes)
must be the same for both, and after every step every named value reads the same in both.
"""

from __future__ import annotations

import hypothesis.strategies as st
import model
import operations as ops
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
from operations import same
from support import Value

VALUES = [same(v) for v in ops.plain_values()]
STRANGERS = [same(v) for v in (None, 5, "Sorted", Value(99))]
NONE = same(None)


class TarvMachine(RuleBasedStateMachine):
    named = Bundle("named")
    scopes = Bundle("scopes")
    provers = Bundle("provers")
    kinds = Bundle("kinds")
    proofs = Bundle("proofs")

    def __init__(self) -> None:
        super().__init__()
        self.held = ops.Held()

    def keep(self, category: str, made: ops.Pair | None):
        """What a rule gives its bundle: the Pair it made, or nothing if the call refused."""
        return multiple() if made is None else self.held.keep(category, made)

    # Every run starts with two authorities of the same text, a kind of each, and named values
    # from a scope, so that the checking rules have something to work on from the first step.
    @initialize(target=provers)
    def two_provers(self):
        return multiple(self.define_proof("Sorted", None), self.define_proof("Sorted", None))

    @initialize(target=named)
    def first_named(self):
        self.first_scope = ops.call("names", None, VALUES[:2])
        entered = [self.held.keep("named", n) for n in ops.enter(self.first_scope)]
        return multiple(self.name(VALUES[0]), *entered)

    # --- names ------------------------------------------------------------------------------

    @rule(target=named, value=st.sampled_from(VALUES))
    def name(self, value):
        return self.keep("named", ops.call("name", None, [value]))

    @rule(target=scopes, values=st.lists(st.sampled_from(VALUES), max_size=4))
    def names(self, values):
        return self.keep("scopes", ops.call("names", None, values))

    @rule(n=st.integers(*ops.OVER_THE_LIMIT))
    def names_too_many(self, n):
        ops.call("names", None, VALUES[:1] * n)

    @rule(target=named, scope=scopes)
    def enter(self, scope):
        return multiple(*(self.held.keep("named", n) for n in ops.enter(scope)))

    @rule(scope=st.one_of(scopes, st.just("first")))
    def exit(self, scope):
        ops.call("__exit__", self.first_scope if scope == "first" else scope, [NONE] * 3)

    @rule(n=named)
    def value(self, n):
        ops.value(self.held, n)

    # --- proofs -----------------------------------------------------------------------------

    @rule(target=provers, text=st.sampled_from(ops.KIND_TEXTS), tag=st.sampled_from([None, 1]))
    def define_proof(self, text, tag):
        made = ops.call("define_proof", None, [same(text)], [("tag", same(tag))])
        return self.keep("provers", made)

    @rule(target=kinds, prover=provers)
    def kind(self, prover):
        return ops.kind_of(prover)

    @rule(
        target=proofs,
        prover=provers,
        about=st.lists(named, max_size=3),
        evidence=st.sampled_from([NONE, *VALUES[:2]]),
    )
    def prove(self, prover, about, evidence):
        return self.keep("proofs", ops.call("prove", prover, about, [("evidence", evidence)]))

    @rule(
        target=proofs,
        prover=provers,
        about=st.lists(st.one_of(named, named, st.sampled_from(STRANGERS)), min_size=1, max_size=4),
    )
    def prove_mixed(self, prover, about):
        return self.keep("proofs", ops.call("prove", prover, about))

    @rule(prover=provers, n=named, count=st.integers(*ops.OVER_THE_LIMIT))
    def prove_too_many(self, prover, n, count):
        ops.call("prove", prover, [n] * count)

    @rule(
        kind=kinds,
        proof=st.one_of(proofs, proofs, proofs, named, st.sampled_from(STRANGERS)),
        about=st.lists(st.one_of(named, named, named, st.sampled_from(STRANGERS)), max_size=4),
    )
    def require(self, kind, proof, about):
        ops.require(kind, proof, about)

    @rule(kind=kinds, proof=proofs)
    def require_own_subjects(self, kind, proof):
        # The subjects exactly as issued: accepted unless the authority or a scope says no.
        ops.require(kind, proof, proof.subjects)

    @rule(proof=proofs, about=st.lists(st.one_of(named, st.just("fresh")), max_size=2))
    def require_by_issuer(self, proof, about):
        # Checked by a new ProofKind of its own authority, so the later rows of the check decide.
        kind = self.held.issuer_kind(proof)
        about = [ops.call("name", None, VALUES[:1]) if a == "fresh" else a for a in about]
        ops.require(kind, proof, about)

    @rule(proof=proofs, data=st.data())
    def require_rearranged(self, proof, data):
        # The proof's own subjects reordered, repeated or left out: only the exact list passes.
        subjects = proof.subjects
        shapes = [st.permutations(subjects)]
        if subjects:
            shapes.append(st.lists(st.sampled_from(subjects), max_size=len(subjects) + 1))
        ops.require(self.held.issuer_kind(proof), proof, data.draw(st.one_of(shapes)))

    # --- reading, comparing, copying -------------------------------------------------------

    @rule(pair=st.one_of(named, scopes, provers, kinds, proofs))
    def read(self, pair):
        # Its repr, what the collector sees it hold, and the kind text and evidence it carries.
        ops.representation(pair)
        ops.referents(self.held, pair)
        if isinstance(pair.model, (model.ProofKind, model.Proof)):
            ops.kind_text(pair)
        if isinstance(pair.model, model.Proof):
            ops.evidence(self.held, pair)

    @rule(
        a=st.one_of(named, proofs, kinds),
        b=st.one_of(named, proofs, kinds, st.sampled_from(VALUES)),
    )
    def compare(self, a, b):
        ops.compare(a.real, b.real)

    @rule(pair=st.one_of(named, scopes, provers, kinds, proofs), how=st.sampled_from(ops.REFUSALS))
    def refuse(self, pair, how):
        ops.refused(type(pair.real), how, pair.real)

    @rule(proof=consumes(proofs))
    def drop_proof(self, proof):
        # Releasing a proof changes nothing for the named values it was about.
        del proof

    @invariant()
    def every_named_value_agrees(self):
        ops.every_named_value_agrees(self.held)


TarvMachine.TestCase.settings = settings(
    max_examples=3 * settings.default.max_examples // 2,
    stateful_step_count=40,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
TestTarvMachine = TarvMachine.TestCase
