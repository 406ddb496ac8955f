"""Proof kinds, issuing and checking: the kind text rule, refusal order, identity, references."""

import gc
import itertools
import sys
import weakref

import pytest
from allocations import with_failing_allocation
from model import (
    INVALID_KIND,
    MAX_SUBJECTS,
    OUT_OF_SCOPE,
    SUBJECT_MISMATCH,
    TOO_MANY_SUBJECTS,
    WRONG_AUTHORITY,
)
from support import (
    KIND_NOTE,
    PROOF_NOTE,
    Marker,
    Raised,
    Text,
    outcome,
    raised,
    readable,
    refcounts,
    refused,
    unencodable,
)

import tarv._tarv as m

ACCEPTED = "accepted"
RULE = raised(ValueError, INVALID_KIND)  # refused by the kind text rule


class Odd:
    """Something that is not a Named, and whose count only this test moves."""


def fresh(text):
    """An equal str that is not the shared constant (not interned, not cached)."""
    if type(text) is not str or len(text) < 2:
        return text
    return "".join(list(text))


def private(obj):
    """Whether only this test moves the reference count of `obj` (not a cached small object)."""
    if obj is None or type(obj) in (int, bytes):
        return False
    return not (isinstance(obj, str) and len(obj) < 2)


# --- the kind text rule ------------------------------------------------------------------------

KIND_TEXTS = [
    # accepted: one byte of each allowed first class, every later class, the longest text
    ("_", ACCEPTED),
    ("a", ACCEPTED),
    ("Z", ACCEPTED),
    ("A1_b", ACCEPTED),
    ("_0", ACCEPTED),
    ("z9_", ACCEPTED),
    ("Sorted", ACCEPTED),
    ("AZaz09__", ACCEPTED),
    ("a" * 128, ACCEPTED),
    ("_" * 128, ACCEPTED),
    (Text("Sorted"), ACCEPTED),
    # refused by the rule
    ("", RULE),
    ("a" * 129, RULE),
    ("A" * 127 + "é", RULE),  # 127 characters, 129 bytes
    ("1abc", RULE),
    ("0", RULE),
    ("9_", RULE),
    ("a-b", RULE),
    ("a b", RULE),
    (" a", RULE),
    ("é", RULE),
    ("caffé", RULE),
    ("\x80", RULE),
    ("abc\n", RULE),
    ("a\0b", RULE),
    ("\0", RULE),
    ("a.b", RULE),
    # the bytes just outside each allowed range, as first and as later byte
    *[(c, RULE) for c in "@[`{/:\x7f"],
    *[("a" + c, RULE) for c in "@[`{/:\x7f"],
    (Text("1abc"), RULE),
    # not a str at all
    (b"A", raised(TypeError, "'bytes' object is not an instance of 'str'", KIND_NOTE)),
    (
        bytearray(b"A"),
        raised(TypeError, "'bytearray' object is not an instance of 'str'", KIND_NOTE),
    ),
    (None, raised(TypeError, "'None' is not an instance of 'str'", KIND_NOTE)),
    (5, raised(TypeError, "'int' object is not an instance of 'str'", KIND_NOTE)),
    # a str whose UTF-8 form does not exist
    ("\ud800", unencodable("\ud800")),
    ("A\udfff", unencodable("A\udfff")),
]


def kind_id(kind):
    shown = repr(kind)
    return shown if len(shown) <= 24 else f"{shown[:6]}...({len(kind)} characters)"


@pytest.mark.parametrize("kind, expected", KIND_TEXTS, ids=[kind_id(k) for k, _ in KIND_TEXTS])
def test_kind_text_rule(kind, expected):
    kind = fresh(kind)
    watched = [kind] if private(kind) else []
    before = refcounts(watched)
    result = outcome(m.define_proof, kind)
    if expected is ACCEPTED:
        prover = result
        assert type(prover) is m.Prover
        text = str.__str__(kind)
        checker = prover.kind
        proof = prover.prove()
        for read in (checker.kind, proof.kind):
            assert type(read) is str and read == text
        assert repr(proof) == f"Proof({text})"
        assert checker.require(proof) is None
        del prover, checker, proof, text
    else:
        assert result == expected
    del result  # the arguments of a UnicodeEncodeError hold the text
    assert refcounts(watched) == before


# One kind text of each outcome: accepted, refused by the rule, not a str, with no UTF-8 form.
@pytest.mark.parametrize("kind", ["Sorted", "1abc", b"A", "A\udfff"], ids=kind_id)
@pytest.mark.parametrize(
    "make_tag",
    [lambda: None, object, lambda: m.name(object())],
    ids=["None", "object", "Named"],
)
def test_tag_changes_no_outcome_and_is_not_kept(kind, make_tag):
    tag = make_tag()
    watched = [tag] if private(tag) else []
    before = refcounts(watched)
    tagged, untagged = outcome(m.define_proof, kind, tag=tag), outcome(m.define_proof, kind)
    if type(untagged) is m.Prover:
        assert type(tagged) is m.Prover and tagged.kind.kind == untagged.kind.kind == kind
        assert tagged.kind.require(tagged.prove()) is None
    else:
        assert type(tagged) is Raised and tagged == untagged
    del tagged, untagged
    assert refcounts(watched) == before


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("A", "B"), {}, "define_proof() takes 1 positional arguments but 2 were given"),
        ((), {}, "define_proof() missing 1 required positional argument: 'kind'"),
        (("A",), {"kind": "A"}, "define_proof() got multiple values for argument 'kind'"),
        (("A",), {"mark": 1}, "define_proof() got an unexpected keyword argument 'mark'"),
    ],
)
def test_define_proof_that_cannot_bind_takes_no_reference(args, kwargs, message):
    tag, kind = object(), fresh("Sorted")
    args = tuple(kind if a == "A" else a for a in args)
    before = refcounts([tag, kind])
    result = outcome(m.define_proof, *args, tag=tag, **kwargs)
    assert result == raised(TypeError, message)
    assert refcounts([tag, kind]) == before


def test_one_tag_on_two_authorities_makes_them_no_less_distinct():
    tag = m.name(object())
    first, second = m.define_proof("Sorted", tag=tag), m.define_proof("Sorted", tag=tag)
    assert first.kind.require(first.prove()) is None
    assert outcome(second.kind.require, first.prove()) == refused(WRONG_AUTHORITY)
    assert outcome(first.kind.require, second.prove()) == refused(WRONG_AUTHORITY)


# --- authorities ----------------------------------------------------------------------------


def test_authorities_are_compared_by_identity():
    first, second = m.define_proof("Sorted"), m.define_proof("Sorted")
    assert first.kind.kind == second.kind.kind
    n = m.name(object())
    assert first.kind.require(first.prove(n), n) is None
    assert outcome(lambda: first.kind.require(second.prove(n), n)) == refused(WRONG_AUTHORITY)
    assert outcome(lambda: second.kind.require(first.prove(n), n)) == refused(WRONG_AUTHORITY)
    assert outcome(lambda: second.kind.require(first.prove())) == refused(WRONG_AUTHORITY)


def test_proof_is_accepted_again_and_by_every_checker_of_its_prover(gc_paused):
    scope = m.names(object(), object())
    a, b = scope.__enter__()
    prover = m.define_proof("Sorted")
    early = prover.kind
    proof = prover.prove(a, b)
    late = prover.kind
    assert early is not late and early != late
    checkers = [early, late, prover.kind]
    del prover
    gc.collect()
    checkers.append(late)
    for _ in range(3):
        for checker in checkers:
            assert checker.require(proof, a, b) is None
    # the authority lives on in its proof and checkers: later authorities never take its place
    for _ in range(200):
        stranger = m.define_proof("Sorted")
        assert outcome(stranger.kind.require, proof, a, b) == refused(WRONG_AUTHORITY)
        assert outcome(early.require, stranger.prove(a, b), a, b) == refused(WRONG_AUTHORITY)
        stranger = None
    scope.__exit__(None, None, None)
    for checker in checkers:
        assert outcome(checker.require, proof, a, b) == refused(OUT_OF_SCOPE)


def test_proof_keeps_its_subjects_names_alive(gc_paused):
    """A name that was dropped still belongs to its proof: newer names never take its place."""
    prover = m.define_proof("Sorted")
    v = object()
    n = m.name(v)
    proof = prover.prove(n)
    del n
    gc.collect()
    for _ in range(200):
        newcomer = m.name(v)
        assert outcome(prover.kind.require, proof, newcomer) == refused(SUBJECT_MISMATCH)
        newcomer = None
    with m.names(v, v) as scoped:
        for newcomer in scoped:
            assert outcome(prover.kind.require, proof, newcomer) == refused(SUBJECT_MISMATCH)


# --- what require decides, and in which order ------------------------------------------------

# Each refusal wins over every later one that also holds in the same call.
CONDITIONS = [
    "binding",
    "proof type",
    "too many",
    "subject type",
    "authority",
    "about scope",
    "proof scope",
    "count",
    "order",
]


class World:
    """Named values and proofs for one row of the table.

    a, b: live; x, y: their scope is exited after the proofs below were issued about them.
    p_* are issued by `prover`, the checking side; q_* by `other`, an authority of the same text.
    """

    def __init__(self):
        self.prover = m.define_proof("Sorted")
        self.other = m.define_proof("Sorted")
        self.values = [object() for _ in range(4)]
        self.open = m.names(*self.values[:2])
        self.a, self.b = self.open.__enter__()
        gone = m.names(*self.values[2:])
        self.x, self.y = gone.__enter__()
        self.issued = {}
        self.p_ab = self.issue(self.prover, self.a, self.b)
        self.p_aa = self.issue(self.prover, self.a, self.a)
        self.p_empty = self.issue(self.prover)
        self.p_x = self.issue(self.prover, self.x)
        self.q_ab = self.issue(self.other, self.a, self.b)
        self.q_xy = self.issue(self.other, self.x, self.y)
        gone.__exit__(None, None, None)
        self.checker = self.prover.kind
        self.odd = Odd()

    def issue(self, prover, *subjects):
        proof = prover.prove(*subjects, evidence=[object()])
        self.issued[id(proof)] = (prover, subjects)
        return proof

    def conditions(self, args, kwargs):
        """Which conditions hold for the call require(*args, **kwargs), worked out in Python."""
        holds = set()
        if set(kwargs) - {"proof"} or ("proof" in kwargs) == bool(args):
            holds.add("binding")
        proof = args[0] if args else kwargs.get("proof")
        about = args[1:]
        if not isinstance(proof, m.Proof):
            holds.add("proof type")
        if len(about) > MAX_SUBJECTS:
            holds.add("too many")
        if not all(isinstance(s, m.Named) for s in about):
            holds.add("subject type")
        if any(isinstance(s, m.Named) and not readable(s) for s in about):
            holds.add("about scope")
        if isinstance(proof, m.Proof):
            issuer, subjects = self.issued[id(proof)]
            if issuer is not self.prover:
                holds.add("authority")
            if not all(readable(s) for s in subjects):
                holds.add("proof scope")
            if len(subjects) != len(about):
                holds.add("count")
            if any(s is not t for s, t in zip(subjects, about, strict=False)):
                holds.add("order")
        return holds

    def watched(self, args, kwargs):
        """Every object the call could take a reference on, without repeats and without None."""
        objects = [*args, *kwargs.values(), *self.values, self.checker]
        for proof in [o for o in objects if isinstance(o, m.Proof)]:
            objects += [proof.evidence, *self.issued[id(proof)][1]]
        unique = {id(o): o for o in objects if private(o)}
        return list(unique.values())


MANY = MAX_SUBJECTS - 1  # with two more subjects in front: one too many


def row(build, holds, expected, success="accepted"):
    """A call made from a World, the conditions that hold for it (first decides), its outcome."""
    holds = [c.strip() for c in holds.split(",") if c.strip()]
    label = " over ".join([holds[0], ", ".join(holds[1:])] if holds[1:] else holds) or success
    return pytest.param(build, set(holds), expected, id=label)


require_row = row


BINDING_BOGUS = raised(TypeError, "ProofKind.require() got an unexpected keyword argument 'bogus'")

REQUIRE_TABLE = [
    require_row(
        lambda w: ((w.odd, w.x, w.odd, *[w.a] * MANY), {"bogus": 1}),
        "binding, proof type, too many, subject type, about scope",
        BINDING_BOGUS,
    ),
    require_row(
        lambda w: ((w.q_xy, w.y, w.odd, w.x), {"proof": w.q_xy}),
        "binding, subject type, authority, about scope, proof scope, count, order",
        raised(TypeError, "ProofKind.require() got multiple values for argument 'proof'"),
    ),
    require_row(
        lambda w: ((), {"about": w.a}),
        "binding, proof type",
        raised(TypeError, "ProofKind.require() got an unexpected keyword argument 'about'"),
    ),
    require_row(
        lambda w: ((w.x, w.y, w.odd, *[w.a] * MANY), {}),
        "proof type, too many, subject type, about scope",
        raised(TypeError, "'Named' object is not an instance of 'Proof'", PROOF_NOTE),
    ),
    require_row(
        lambda w: ((None, w.x), {}),
        "proof type, about scope",
        raised(TypeError, "'None' is not an instance of 'Proof'", PROOF_NOTE),
    ),
    require_row(
        lambda w: ((), {"proof": w.other}),
        "proof type",
        raised(TypeError, "'Prover' object is not an instance of 'Proof'", PROOF_NOTE),
    ),
    require_row(
        lambda w: ((w.q_xy, w.x, w.odd, *[w.a] * MANY), {}),
        "too many, subject type, authority, about scope, proof scope, count, order",
        refused(TOO_MANY_SUBJECTS),
    ),
    require_row(
        lambda w: ((w.p_ab, *[w.a] * (MAX_SUBJECTS + 1)), {}),
        "too many, count, order",
        refused(TOO_MANY_SUBJECTS),
    ),
    require_row(
        lambda w: ((w.q_xy, w.y, w.x, None), {}),
        "subject type, authority, about scope, proof scope, count, order",
        raised(TypeError, "'None' is not an instance of 'Named'"),
    ),
    require_row(
        lambda w: ((w.q_xy, w.x, w.odd), {}),
        "subject type, authority, about scope, proof scope, order",
        raised(TypeError, "'Odd' object is not an instance of 'Named'"),
    ),
    require_row(
        lambda w: ((w.p_x, w.a, w.p_x), {}),
        "subject type, proof scope, count, order",
        raised(TypeError, "'Proof' object is not an instance of 'Named'"),
    ),
    require_row(
        lambda w: ((w.q_xy, w.y), {}),
        "authority, about scope, proof scope, count, order",
        refused(WRONG_AUTHORITY),
    ),
    require_row(
        lambda w: ((w.q_xy, w.x, w.y), {}),
        "authority, about scope, proof scope",
        refused(WRONG_AUTHORITY),
    ),
    require_row(lambda w: ((w.q_ab, w.a, w.b), {}), "authority", refused(WRONG_AUTHORITY)),
    require_row(
        lambda w: ((w.p_x, w.y, w.a), {}),
        "about scope, proof scope, count, order",
        refused(OUT_OF_SCOPE),
    ),
    require_row(lambda w: ((w.p_ab, w.a, w.x), {}), "about scope, order", refused(OUT_OF_SCOPE)),
    require_row(lambda w: ((w.p_empty, w.x), {}), "about scope, count", refused(OUT_OF_SCOPE)),
    require_row(
        lambda w: ((w.p_x, w.a, w.b), {}), "proof scope, count, order", refused(OUT_OF_SCOPE)
    ),
    require_row(lambda w: ((w.p_x, w.a), {}), "proof scope, order", refused(OUT_OF_SCOPE)),
    require_row(lambda w: ((w.p_ab, w.b), {}), "count, order", refused(SUBJECT_MISMATCH)),
    require_row(lambda w: ((w.p_aa, w.a), {}), "count", refused(SUBJECT_MISMATCH)),
    require_row(lambda w: ((w.p_empty, w.a), {}), "count", refused(SUBJECT_MISMATCH)),
    require_row(lambda w: ((w.p_ab,), {}), "count", refused(SUBJECT_MISMATCH)),
    require_row(lambda w: ((w.p_ab, w.b, w.a), {}), "order", refused(SUBJECT_MISMATCH)),
    require_row(lambda w: ((w.p_ab, w.a, w.a), {}), "order", refused(SUBJECT_MISMATCH)),
    require_row(lambda w: ((w.p_aa, w.a, w.b), {}), "order", refused(SUBJECT_MISMATCH)),
    require_row(lambda w: ((w.p_ab, w.a, w.b), {}), "", None),
    require_row(lambda w: ((w.p_aa, w.a, w.a), {}), "", None),
    require_row(lambda w: ((w.p_empty,), {}), "", None),
    require_row(lambda w: ((), {"proof": w.p_empty}), "", None),
]


@pytest.mark.parametrize("build, holds, expected", REQUIRE_TABLE)
def test_require_decision_table(build, holds, expected):
    w = World()
    args, kwargs = build(w)
    assert w.conditions(args, kwargs) == holds  # the row builds the situation it claims
    watched = w.watched(args, kwargs)
    before = refcounts(watched)
    for _ in range(2):
        assert outcome(lambda: w.checker.require(*args, **kwargs)) == expected
    assert refcounts(watched) == before
    # checking changed nothing: the proof about the live values is still accepted
    assert w.checker.require(w.p_ab, w.a, w.b) is None


# --- what prove decides, and in which order --------------------------------------------------

PROVE_CONDITIONS = ["binding", "too many", "subject type", "scope"]


def prove_conditions(args, kwargs):
    """Which conditions hold for the call prove(*args, **kwargs), worked out in Python."""
    holds = set()
    if set(kwargs) - {"evidence"}:
        holds.add("binding")
    if len(args) > MAX_SUBJECTS:
        holds.add("too many")
    if not all(isinstance(s, m.Named) for s in args):
        holds.add("subject type")
    if any(isinstance(s, m.Named) and not readable(s) for s in args):
        holds.add("scope")
    return holds


def prove_row(build, holds, expected):
    return row(build, holds, expected, success="issued")


PROVE_TABLE = [
    prove_row(
        lambda w, e: ((w.odd, w.x, *[w.a] * MANY), {"evidence": e, "proof": w.odd}),
        "binding, too many, subject type, scope",
        raised(TypeError, "Prover.prove() got an unexpected keyword argument 'proof'"),
    ),
    prove_row(
        lambda w, e: ((w.x, w.odd, *[w.a] * MANY), {"evidence": e}),
        "too many, subject type, scope",
        refused(TOO_MANY_SUBJECTS),
    ),
    prove_row(
        lambda w, e: ((*[w.a] * (MAX_SUBJECTS + 1),), {"evidence": e}),
        "too many",
        refused(TOO_MANY_SUBJECTS),
    ),
    prove_row(
        lambda w, e: ((w.a, w.x, w.odd), {"evidence": e}),
        "subject type, scope",
        raised(TypeError, "'Odd' object is not an instance of 'Named'"),
    ),
    prove_row(
        lambda w, e: ((w.x, None, w.a), {"evidence": e}),
        "subject type, scope",
        raised(TypeError, "'None' is not an instance of 'Named'"),
    ),
    # evidence given by position is one more subject
    prove_row(
        lambda w, e: ((w.a, e), {}),
        "subject type",
        raised(TypeError, "'list' object is not an instance of 'Named'"),
    ),
    prove_row(lambda w, e: ((w.a, w.b, w.y, w.x), {"evidence": e}), "scope", refused(OUT_OF_SCOPE)),
    prove_row(lambda w, e: ((w.x,), {}), "scope", refused(OUT_OF_SCOPE)),
    prove_row(lambda w, e: ((w.a, w.b), {"evidence": e}), "", None),
    prove_row(lambda w, e: ((*[w.b] * MAX_SUBJECTS,), {"evidence": e}), "", None),
    prove_row(lambda w, e: ((), {"evidence": None}), "", None),
]


@pytest.mark.parametrize("build, holds, expected", PROVE_TABLE)
def test_prove_decision_table(build, holds, expected):
    w = World()
    evidence = [object()]
    args, kwargs = build(w, evidence)
    assert prove_conditions(args, kwargs) == holds
    watched = [*args, *kwargs.values(), evidence, w.prover, *w.values]
    watched = list({id(o): o for o in watched if private(o)}.values())
    before = refcounts(watched)
    for _ in range(2):
        result = outcome(lambda: w.prover.prove(*args, **kwargs))
        if expected is None:
            assert type(result) is m.Proof
            assert result.evidence is kwargs.get("evidence")
            assert w.checker.require(result, *args) is None
        else:
            assert result == expected
        del result
    assert refcounts(watched) == before
    # the refused calls changed nothing: the same subjects are still accepted
    assert w.checker.require(w.prover.prove(w.a, w.b), w.a, w.b) is None


@pytest.mark.parametrize(
    ("table", "conditions", "untestable"),
    [
        # What is not a proof has no authority, subjects or count to test.
        (REQUIRE_TABLE, CONDITIONS, {"proof type": {"authority", "proof scope", "count", "order"}}),
        (PROVE_TABLE, PROVE_CONDITIONS, {}),
    ],
    ids=["require", "prove"],
)
def test_table_shows_each_refusal_beating_all_later_ones(table, conditions, untestable):
    """Each condition decides at least one call in which each later condition holds as well."""
    shown = {c: set() for c in conditions}
    for row in table:
        holds = row.values[1]
        if holds:
            shown[min(holds, key=conditions.index)] |= holds
    for position, condition in enumerate(conditions):
        later = set(conditions[position + 1 :]) - untestable.get(condition, set())
        assert later <= shown[condition], (condition, later - shown[condition])


# --- proofs without subjects, and the largest proofs -----------------------------------------


def test_empty_proof_matches_only_an_empty_list():
    prover = m.define_proof("Sorted")
    proof = prover.prove()
    assert prover.kind.require(proof) is None
    assert prover.kind.require(proof=proof) is None
    lone = m.name(object())
    assert outcome(lambda: prover.kind.require(proof, lone)) == refused(SUBJECT_MISMATCH)
    assert outcome(lambda: prover.kind.require(prover.prove(lone))) == refused(SUBJECT_MISMATCH)
    assert outcome(lambda: m.define_proof("Sorted").kind.require(proof)) == refused(WRONG_AUTHORITY)


def test_sixty_four_subjects_in_order():
    values = [object() for _ in range(MAX_SUBJECTS)]
    prover = m.define_proof("Sorted")
    with m.names(*values) as named:
        proof = prover.prove(*named)
        assert prover.kind.require(proof, *named) is None
        assert outcome(lambda: prover.kind.require(proof, *named[:-1])) == refused(SUBJECT_MISMATCH)
        swapped = named[:-2] + (named[-1], named[-2])
        assert outcome(lambda: prover.kind.require(proof, *swapped)) == refused(SUBJECT_MISMATCH)
        last_is_other = named[:-1] + (m.name(values[-1]),)
        assert outcome(lambda: prover.kind.require(proof, *last_is_other)) == refused(
            SUBJECT_MISMATCH
        )
    assert outcome(lambda: prover.kind.require(proof, *named)) == refused(OUT_OF_SCOPE)


@pytest.mark.parametrize("layout", ["aaaa", "abab", "aabbba", "a-ab-", "----"])
def test_proofs_over_interleaved_scopes_give_back_exactly_what_they_took(layout):
    # Each letter is a subject from that scope, "-" one from name(). A proof that released a
    # scope's record too early would let a later scope reuse it: closing that one would then
    # retire these names too.
    prover = m.define_proof("Sorted")
    letters = sorted(set(layout) - {"-"})
    scopes = {letter: m.names(*(object() for _ in layout)) for letter in letters}
    entered = {letter: iter(scope.__enter__()) for letter, scope in scopes.items()}
    subjects = [m.name(object()) if c == "-" else next(entered[c]) for c in layout]
    # More rounds than any scope here has holders, so an extra release per round would free it.
    for _ in range(16):
        proof = prover.prove(*subjects)
        assert prover.kind.require(proof, *subjects) is None
        del proof
    gc.collect()
    for _ in range(8):
        with m.names(object()):
            pass
    assert all(outcome(lambda n=n: n.value) is not None for n in subjects)
    assert prover.kind.require(prover.prove(*subjects), *subjects) is None
    if letters:
        scopes[letters[0]].__exit__(None, None, None)
        closed = [outcome(lambda n=n: n.value) == refused(OUT_OF_SCOPE) for n in subjects]
        assert closed == [c == letters[0] for c in layout]


def test_scope_closing_after_issue_is_found_by_every_check():
    prover = m.define_proof("Sorted")
    lone = m.name(object())
    scope = m.names(object(), object())
    a, b = scope.__enter__()
    proof = prover.prove(lone, a, b)
    assert prover.kind.require(proof, lone, a, b) is None
    scope.__exit__(None, None, None)
    for _ in range(2):
        assert outcome(lambda: prover.kind.require(proof, lone, a, b)) == refused(OUT_OF_SCOPE)
        # the proof's own subjects are tested too, whatever is passed beside them
        assert outcome(lambda: prover.kind.require(proof, lone)) == refused(OUT_OF_SCOPE)
    assert prover.kind.require(prover.prove(lone), lone) is None


# --- evidence and the representation ---------------------------------------------------------

EVIDENCE = [
    pytest.param(0, id="zero"),
    pytest.param("", id="empty-str"),
    pytest.param(False, id="False"),
    pytest.param([], id="empty-list"),
    pytest.param(float("nan"), id="nan"),
    pytest.param(m.define_proof("Sorted"), id="a-Prover"),
    pytest.param(m.define_proof("Sorted").prove(), id="a-Proof"),
]


@pytest.mark.parametrize("evidence", EVIDENCE)
def test_evidence_is_the_very_object_and_plays_no_part_in_checking(evidence):
    prover = m.define_proof("Sorted")
    lone = m.name(object())
    proof = prover.prove(lone, evidence=evidence)
    assert proof.evidence is evidence
    assert proof.evidence is evidence  # reading does not use it up
    assert gc.get_referents(proof) == [evidence]
    assert prover.kind.require(proof, lone) is None


def test_evidence_is_not_examined_even_when_it_is_a_retired_name():
    scope = m.names(object())
    (retired,) = scope.__enter__()
    scope.__exit__(None, None, None)
    prover = m.define_proof("Sorted")
    proof = prover.prove(evidence=retired)
    assert proof.evidence is retired
    assert prover.kind.require(proof) is None


@pytest.mark.parametrize("kwargs", [{}, {"evidence": None}], ids=["absent", "None"])
def test_no_evidence(kwargs):
    prover = m.define_proof("Sorted")
    proof = prover.prove(**kwargs)
    assert proof.evidence is None
    assert gc.get_referents(proof) == []
    assert prover.kind.require(proof) is None


@pytest.mark.parametrize(
    "kind, shown",
    [("Sorted", "Proof(Sorted)"), ("_", "Proof(_)"), ("A" * 128, f"Proof({'A' * 128})")],
)
def test_proof_repr_shows_the_kind_only(kind, shown):
    class Loud:
        def __repr__(self):
            raise AssertionError("the representation of a proof must not look at its evidence")

    prover = m.define_proof(kind)
    lone = m.name(Loud())
    assert repr(prover.prove()) == shown
    assert repr(prover.prove(lone, evidence=Loud())) == shown
    assert str(prover.prove(lone)) == shown


def evidence_holding_its_proof(prover):
    box = [Marker()]
    box.append(prover.prove(evidence=box))
    return box


def evidence_named_holding_its_proof(prover):
    box = [Marker()]
    box.append(prover.prove(m.name(box), evidence=m.name(box)))
    return box


def evidence_dict_holding_its_proofs(prover):
    box = {"marker": Marker()}
    lone = m.name(box)
    box["proofs"] = [prover.prove(lone, evidence=box), prover.prove(evidence=box)]
    return box


@pytest.mark.parametrize(
    "make_cycle",
    [
        evidence_holding_its_proof,
        evidence_named_holding_its_proof,
        evidence_dict_holding_its_proofs,
    ],
)
def test_evidence_cycles_are_collected(make_cycle, gc_paused):
    gc.collect()

    def proofs():
        return sum(type(o) is m.Proof for o in gc.get_objects())

    prover = m.define_proof("Sorted")
    before = proofs()
    box = make_cycle(prover)
    marker = weakref.ref(box[0] if isinstance(box, list) else box["marker"])
    assert proofs() > before
    del box
    assert marker() is not None, "the objects should be kept alive by their cycle alone"
    gc.collect()
    assert marker() is None
    assert proofs() == before


def run_with_no_memory(call, first, rest):
    """Call `call(first, *rest)` 10,000 times while every allocation fails.

    The arguments are spelled out at the call site, so the call itself builds no tuple, and the
    loop is run beforehand, so that everything it needs exists before allocations fail.
    """
    arguments = "".join(f", rest[{i}]" for i in range(len(rest)))
    namespace = {}
    exec(f"def loop(call, first, rest, times):\n for _ in times: call(first{arguments})", namespace)
    loop = namespace["loop"]
    loop(call, first, rest, itertools.repeat(None, 1000))
    times = itertools.repeat(None, 10_000)
    run = with_failing_allocation(0, loop, call, first, rest, times, every=True)
    if run.error is not None:
        raise run.error


# Builtins that take any number of positional arguments and need no memory of their own to run:
# `sys.audit` while no audit hook is installed, and `max` of integers on interpreters that hand it
# its arguments without collecting them into a tuple. Either one running shows the call is free.
PROBES = [(sys.audit, "tarv.probe"), (max, 0)]


def interpreter_call_is_allocation_free(count):
    """Whether this interpreter passes `count` positional arguments to a builtin allocating nothing.

    Past some number of arguments the interpreter's own call machinery allocates, on some versions
    only; a call of `require` with that many would then fail for a reason that is not tarv's.
    """
    rest = tuple(range(1, count))
    for call, first in PROBES:
        try:
            run_with_no_memory(call, first, rest)
        except Exception:  # noqa: BLE001 - any failure means this probe does not show it
            continue
        return True
    return False


@pytest.mark.parametrize("subjects", [0, 1, 8, 16])
def test_require_allocates_nothing(subjects):
    pytest.importorskip("_testcapi")
    if not interpreter_call_is_allocation_free(subjects + 1):
        pytest.skip(f"this interpreter allocates to pass {subjects + 1} arguments to a builtin")
    prover = m.define_proof("Sorted")
    kind = prover.kind
    with m.names(*range(subjects)) as about:
        proof = prover.prove(*about)
        run_with_no_memory(kind.require, proof, about)
