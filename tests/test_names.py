"""Named values, `name` and names scopes: identity, the life of a scope, references, cycles."""

import gc
import sys
import weakref

import pytest
from model import (
    ENTERED_TWICE,
    MAX_SUBJECTS,
    NAMED_REPR,
    OUT_OF_SCOPE,
    SUBJECT_MISMATCH,
    TOO_MANY_SUBJECTS,
)
from support import (
    MORE_THAN_KEPT,
    Marker,
    Raised,
    entered_then_closed,
    outcome,
    raised,
    readable,
    refcounts,
    refused,
)

import tarv._tarv as m
from tarv._tarv import AuthorizationError


class LoudRepr:
    def __repr__(self):
        raise AssertionError("the representation of a Named must not look at its value")

    __str__ = __repr__


# --- value identity ---------------------------------------------------------------------------

VALUES = [
    pytest.param(None, id="None"),
    pytest.param(0, id="zero"),
    pytest.param("", id="empty-str"),
    pytest.param(float("nan"), id="nan"),  # equal to nothing, not even itself: identity only
    pytest.param(2**200, id="big-int"),
    pytest.param([], id="list"),
    pytest.param(object(), id="object"),
    pytest.param(m.Named, id="a-class"),
    pytest.param(m.name(object()), id="a-Named"),
    pytest.param(entered_then_closed(object())[0], id="a-closed-Named"),
    pytest.param(m.names(1), id="a-Names"),
    pytest.param(m.define_proof("Sorted"), id="a-Prover"),
    pytest.param(LoudRepr(), id="loud-repr"),
]


@pytest.mark.parametrize("value", VALUES)
def test_value_reads_back_the_very_object(value):
    by_position = m.name(value)
    by_keyword = m.name(value=value)
    scope = m.names(value, value)
    with scope as (first, second):
        made = [by_position, by_keyword, first, second]
        assert all(type(n) is m.Named for n in made)
        assert all(n.value is value for n in made)
        # four names over one value are four different objects
        assert len({id(n) for n in made}) == 4
    assert by_position.value is value and by_keyword.value is value
    assert not readable(first) and not readable(second)


def test_a_named_of_a_named_is_a_new_name():
    inner = m.name(object())
    outer = m.name(inner)
    assert outer.value is inner
    assert outer is not inner and outer != inner
    prover = m.define_proof("Sorted")
    result = outcome(lambda: prover.kind.require(prover.prove(inner), outer))
    assert result == refused(SUBJECT_MISMATCH)


def test_named_equals_only_itself():
    v = object()
    a, b = m.name(v), m.name(v)
    assert a == a and not (a != a)
    assert a != b and not (a == b)
    assert hash(a) == object.__hash__(a) and hash(b) == object.__hash__(b)


@pytest.mark.parametrize("value", [object(), None, LoudRepr()], ids=["object", "None", "loud"])
def test_repr_is_opaque_in_every_state(value):
    live = m.name(value)
    scope = m.names(value)
    (member,) = scope.__enter__()
    shown = [repr(live), str(live), repr(member), str(member)]
    scope.__exit__(None, None, None)
    shown += [repr(member), str(member), repr([member])]
    assert shown[:-1] == [NAMED_REPR] * 6
    assert shown[-1] == f"[{NAMED_REPR}]"


# --- two names over one value are two names ---------------------------------------------------


def two_from_name(v):
    return m.name(v), m.name(v)


def two_from_one_scope(v):
    return m.names(v, v).__enter__()


def two_from_two_scopes(v):
    return m.names(v).__enter__() + m.names(v).__enter__()


def one_from_each_source(v):
    return m.name(v), m.names(v).__enter__()[0]


@pytest.mark.parametrize(
    "make_pair", [two_from_name, two_from_one_scope, two_from_two_scopes, one_from_each_source]
)
def test_names_over_one_value_are_different_subjects(make_pair):
    v = object()
    first, second = make_pair(v)
    assert first.value is v and second.value is v
    prover = m.define_proof("Sorted")
    kind = prover.kind
    about_first = prover.prove(first)
    about_both = prover.prove(first, second)
    assert kind.require(about_first, first) is None
    assert kind.require(about_both, first, second) is None
    mismatch = refused(SUBJECT_MISMATCH)
    assert outcome(lambda: kind.require(about_first, second)) == mismatch
    assert outcome(lambda: kind.require(about_both, second, first)) == mismatch
    assert outcome(lambda: kind.require(about_both, first, first)) == mismatch


# --- names: its limit --------------------------------------------------------------------------


@pytest.mark.parametrize("count", [0, 1, MAX_SUBJECTS - 1, MAX_SUBJECTS])
def test_names_accepts_up_to_64_values(count):
    values = [object() for _ in range(count)]
    scope = m.names(*values)
    assert type(scope) is m.Names
    with scope as named:
        assert type(named) is tuple and len(named) == count
        assert all(n.value is v for n, v in zip(named, values, strict=True))
        assert len({id(n) for n in named}) == count


@pytest.mark.parametrize("count", [MAX_SUBJECTS + 1, MAX_SUBJECTS + 2, 200])
def test_names_refuses_more_than_64_values(count):
    result = outcome(lambda: m.names(*[object() for _ in range(count)]))
    assert result == raised(ValueError, TOO_MANY_SUBJECTS)
    assert not issubclass(result.type, PermissionError)


# --- the life cycle of a names scope -----------------------------------------------------------

FRESH, ENTERED, CLOSED, FINISHED = "fresh", "entered", "closed before entry", "finished"
NAMED_TUPLE = "the tuple of Named values"


def scope_in(state):
    """A names scope over two fresh values, brought into `state`.

    Returns the scope, its values and the tuple handed out by its one successful entry (or None).
    """
    values = (object(), object())
    scope = m.names(*values)
    named = scope.__enter__() if state in (ENTERED, FINISHED) else None
    if state in (CLOSED, FINISHED):
        assert scope.__exit__(None, None, None) is False
    return scope, values, named


def state_of(scope, values, named):
    """The state a scope is observed in. Probing enters the scope, so this is the last look."""
    if named is not None:
        live = {readable(n) for n in named}
        assert len(live) == 1, "the Named values of one scope retire together"
        if live == {True}:
            assert all(n.value is v for n, v in zip(named, values, strict=True))
    probe = outcome(scope.__enter__)
    if probe == refused(OUT_OF_SCOPE):
        return CLOSED
    if probe == raised(ValueError, ENTERED_TWICE):
        if named is None:
            # entered, yet no tuple was ever handed out: only a refused entry of a closed scope
            return FINISHED
        return ENTERED if live == {True} else FINISHED
    assert not isinstance(probe, Raised), probe
    return FRESH


@pytest.mark.parametrize(
    "start, event, expected, after",
    [
        (FRESH, "__enter__", NAMED_TUPLE, ENTERED),
        (FRESH, "__exit__", False, CLOSED),
        (ENTERED, "__enter__", raised(ValueError, ENTERED_TWICE), ENTERED),
        (ENTERED, "__exit__", False, FINISHED),
        (CLOSED, "__enter__", refused(OUT_OF_SCOPE), FINISHED),
        (CLOSED, "__exit__", False, CLOSED),
        (FINISHED, "__enter__", raised(ValueError, ENTERED_TWICE), FINISHED),
        (FINISHED, "__exit__", False, FINISHED),
    ],
)
def test_scope_state_table(start, event, expected, after):
    scope, values, named = scope_in(start)
    args = (None, None, None) if event == "__exit__" else ()
    result = outcome(lambda: getattr(scope, event)(*args))
    if expected is NAMED_TUPLE:
        assert type(result) is tuple and len(result) == len(values)
        assert all(type(n) is m.Named and n.value is v for n, v in zip(result, values, strict=True))
        named = result
    elif expected is False:
        assert result is False
    else:
        assert result == expected
    assert state_of(scope, values, named) == after


def test_empty_scope_follows_the_same_states():
    fresh = m.names()
    assert fresh.__enter__() == ()
    assert outcome(fresh.__enter__) == raised(ValueError, ENTERED_TWICE)
    closed = m.names()
    assert closed.__exit__(None, None, None) is False
    assert outcome(closed.__enter__) == refused(OUT_OF_SCOPE)
    assert outcome(closed.__enter__) == raised(ValueError, ENTERED_TWICE)


def test_exit_closes_only_its_own_scope():
    scope = m.names(object(), object())
    other = m.names(object())
    mine = scope.__enter__()
    (theirs,) = other.__enter__()
    lone = m.name(object())
    scope.__exit__(None, None, None)
    assert [readable(n) for n in mine] == [False, False]
    assert readable(theirs) and readable(lone)


def test_scope_closed_while_it_is_being_entered(gc_paused):
    """A collector callback that exits the scope in the middle of its entry makes the entry fail."""
    values = [object() for _ in range(MAX_SUBJECTS)]
    before = refcounts(values)
    scope = m.names(*values)
    # Mid-entry, a Named over the first value exists and none over the last one yet.
    first, last = sys.getrefcount(values[0]), sys.getrefcount(values[-1])
    closed_mid_entry = []

    def close_it(phase, info):
        mid_entry = sys.getrefcount(values[0]) > first and sys.getrefcount(values[-1]) == last
        if mid_entry and not closed_mid_entry:
            closed_mid_entry.append(phase)
            scope.__exit__(None, None, None)

    threshold = gc.get_threshold()
    gc.callbacks.append(close_it)
    gc.enable()
    gc.set_threshold(1)
    try:
        named = scope.__enter__()
    except AuthorizationError as e:
        named = None
        assert e.args == (OUT_OF_SCOPE,)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(close_it)
        gc.disable()
    if not closed_mid_entry:
        # Interpreters that postpone collections to the next bytecode never run one mid-entry.
        assert type(named) is tuple and len(named) == MAX_SUBJECTS
        pytest.skip("the collector did not run while the scope was being entered")
    assert named is None, "a scope closed during its entry must refuse the entry"
    assert outcome(scope.__enter__) == raised(ValueError, ENTERED_TWICE)
    gc.collect()
    # the Named values made before the scope closed were all released again
    assert refcounts(values) == [c + 1 for c in before]  # +1: the scope still holds each value
    scope = None
    assert refcounts(values) == before


@pytest.mark.skipif(
    sys.version_info >= (3, 12),
    reason="from 3.12 the collector runs between bytecodes, never inside an allocation",
)
@pytest.mark.parametrize("allocation", ["result tuple", "last Named"])
def test_scope_closed_during_the_first_or_last_allocation_of_its_entry(gc_paused, allocation):
    """A scope closed while the result tuple or the last Named is allocated refuses the entry."""
    # More values than the interpreter keeps spare tuples for, so the result tuple is allocated.
    values = [object() for _ in range(32)]
    before = refcounts(values)
    scope = m.names(*values)
    first, last = sys.getrefcount(values[0]), sys.getrefcount(values[-1])
    # Live names use up any released Named kept for reuse, so that every Named of the entry is a
    # real allocation, in which the collector can run.
    held = [m.name(None) for _ in range(MORE_THAN_KEPT)]
    kept = []

    def entry_step():
        # Each Named takes its reference on its value before it is allocated.
        if sys.getrefcount(values[0]) == first:
            return "result tuple"
        if sys.getrefcount(values[-1]) == last:
            return "earlier"
        # A Named is tracked by the collector only once it is complete.
        if not [o for o in gc.get_referrers(values[-1]) if type(o) is m.Named]:
            return "last Named"
        return "returned"

    def close_it(phase, info):
        step = entry_step()
        kept.append(step)
        if step == allocation:
            scope.__exit__(None, None, None)
        # New objects that stay alive keep the young generation over its threshold of 1, so the
        # next allocation collects again.
        kept.extend(Marker() for _ in range(8))

    threshold = gc.get_threshold()
    gc.callbacks.append(close_it)
    gc.enable()
    gc.set_threshold(1)
    try:
        result = outcome(scope.__enter__)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(close_it)
        gc.disable()
    assert allocation in kept, "the collector did not run in that allocation"
    assert result == refused(OUT_OF_SCOPE), "the entry gave out closed names"
    assert outcome(scope.__enter__) == raised(ValueError, ENTERED_TWICE)
    kept.clear()
    gc.collect()
    assert refcounts(values) == [c + 1 for c in before]  # the scope still holds each value
    del held


@pytest.mark.skipif(
    sys.version_info >= (3, 12),
    reason="from 3.12 the collector runs between bytecodes, never inside an allocation",
)
@pytest.mark.parametrize("closing", [0, 1, MAX_SUBJECTS // 2 - 1, MAX_SUBJECTS])
def test_an_entry_closed_mid_way_makes_no_further_named(gc_paused, closing):
    """The entry stops at the close: no Named is begun after it, whichever allocation it lands in.

    `closing` counts the Named values begun when the scope is closed: 0 closes it while the result
    tuple is allocated, n while the n-th Named is. Each Named takes its reference on its value
    before it is allocated, so the number of values held more than before is the number begun.
    """
    values = [object() for _ in range(MAX_SUBJECTS)]
    scope = m.names(*values)
    base = refcounts(values)
    held = [m.name(None) for _ in range(MORE_THAN_KEPT)]  # every Named is a real allocation
    begun_at_close: list[int] = []
    begun_after_close: list[int] = []
    kept = []

    def begun():
        return sum(now > then for now, then in zip(refcounts(values), base, strict=True))

    def close_it(phase, info):
        if phase == "start":
            count = begun()
            if begun_at_close:
                begun_after_close.append(count)
            elif count == closing:
                begun_at_close.append(count)
                scope.__exit__(None, None, None)
        # New objects that stay alive after a collection keep the young generation over its
        # threshold of 1, so the next allocation collects again.
        kept.extend(Marker() for _ in range(8))

    enter = scope.__enter__  # made now: the first object allocated below is the result tuple
    threshold = gc.get_threshold()
    gc.callbacks.append(close_it)
    gc.enable()
    gc.set_threshold(1)
    try:
        enter()
    except AuthorizationError as e:
        refusal = e.args
    else:
        refusal = None
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(close_it)
        gc.disable()
    assert begun_at_close == [closing], "the collector did not run in that allocation"
    assert refusal == (OUT_OF_SCOPE,)
    # Collections still ran after the close (the error's own allocations), and none of them saw
    # a Named begun after it.
    assert begun_after_close and max(begun_after_close) <= closing
    kept.clear()
    del held


# --- the with statement ------------------------------------------------------------------------


def test_with_block_names_the_values_and_retires_them_on_exit():
    values = (object(), [], None)
    scope = m.names(*values)
    with scope as named:
        assert all(n.value is v for n, v in zip(named, values, strict=True))
    assert [readable(n) for n in named] == [False, False, False]
    assert outcome(scope.__enter__) == raised(ValueError, ENTERED_TWICE)


def test_exception_leaves_the_block_and_closes_the_scope():
    class Boom(Exception):
        pass

    scope = m.names(object())
    with pytest.raises(Boom) as caught:
        with scope as (n,):
            raise Boom("inside")
    assert caught.value.args == ("inside",)
    assert not readable(n)
    prover = m.define_proof("Sorted")
    assert outcome(lambda: prover.prove(n)) == refused(OUT_OF_SCOPE)


def test_scope_dropped_without_exit_leaves_its_values_readable(gc_paused):
    values = (object(), object())
    scope = m.names(*values)
    named = scope.__enter__()
    prover = m.define_proof("Sorted")
    proof = prover.prove(*named)
    del scope
    gc.collect()
    assert all(n.value is v for n, v in zip(named, values, strict=True))
    assert prover.kind.require(proof, *named) is None
    assert prover.kind.require(prover.prove(*named), *named) is None


# --- __exit__ arguments ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((None, None, None), {}),
        ((), {"_exc_type": None, "_exc_value": None, "_traceback": None}),
        ((), {"_traceback": 3, "_exc_value": "x", "_exc_type": ValueError}),
        ((KeyError, KeyError("k"), None), {}),
        ((1,), {"_traceback": 2, "_exc_value": 1}),
    ],
    ids=["positional", "keywords", "keywords-shuffled", "an-exception", "mixed"],
)
def test_exit_binds_by_keyword_and_repeats(args, kwargs):
    scope = m.names(object())
    (n,) = scope.__enter__()
    for _ in range(3):
        assert scope.__exit__(*args, **kwargs) is False
        assert not readable(n)


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((None, None), {}), ((None, None), {"_exc_type": None}), ((), {"exc_type": None})],
    ids=["none", "two", "twice", "unknown-keyword"],
)
def test_exit_that_cannot_bind_leaves_the_scope_open(args, kwargs):
    scope = m.names(object())
    (n,) = scope.__enter__()
    assert outcome(lambda: scope.__exit__(*args, **kwargs)).type is TypeError
    assert readable(n)
    assert scope.__exit__(None, None, None) is False
    assert not readable(n)


# --- references after refusals ---------------------------------------------------------------


@pytest.mark.parametrize(
    "count, kwargs, refusal",
    [
        (MAX_SUBJECTS + 1, {}, raised(ValueError, TOO_MANY_SUBJECTS)),
        (200, {}, raised(ValueError, TOO_MANY_SUBJECTS)),
        (
            3,
            {"values": 1},
            raised(TypeError, "names() got an unexpected keyword argument 'values'"),
        ),
        (
            MAX_SUBJECTS + 1,
            {"x": 1},
            raised(TypeError, "names() got an unexpected keyword argument 'x'"),
        ),
    ],
    ids=["65", "200", "keyword", "keyword-before-count"],
)
def test_refused_names_takes_no_reference(count, kwargs, refusal):
    lone = m.name(object())
    values = [lone, lone.value] + [object() for _ in range(count - 2)]
    before = refcounts(values)
    for _ in range(3):
        assert outcome(m.names, *values, **kwargs) == refusal
    assert refcounts(values) == before


def enter_twice(scope):
    scope.__enter__()


def enter_after_exit(scope):
    scope.__exit__(None, None, None)


def enter_after_entry_and_exit(scope):
    scope.__enter__()
    scope.__exit__(None, None, None)


@pytest.mark.parametrize(
    "prepare, refusal",
    [
        (enter_twice, raised(ValueError, ENTERED_TWICE)),
        (enter_after_exit, refused(OUT_OF_SCOPE)),
        (enter_after_entry_and_exit, raised(ValueError, ENTERED_TWICE)),
    ],
)
def test_refused_entry_takes_no_reference(prepare, refusal):
    values = [object(), m.name(object()), object()]
    scope = m.names(*values)
    prepare(scope)
    gc.collect()
    watched = values + [values[1].value, scope]
    before = refcounts(watched)
    assert outcome(scope.__enter__) == refusal
    for _ in range(3):
        assert outcome(scope.__enter__) == raised(ValueError, ENTERED_TWICE)
    assert refcounts(watched) == before


def test_refused_second_entry_leaves_the_first_tuple_alone():
    values = [object(), object()]
    scope = m.names(*values)
    named = scope.__enter__()
    watched = values + list(named)
    before = refcounts(watched)
    assert outcome(scope.__enter__) == raised(ValueError, ENTERED_TWICE)
    assert refcounts(watched) == before
    assert all(n.value is v for n, v in zip(named, values, strict=True))


def subjects_then_stranger():
    """Two live Named values, a closed one, and then an object that is not a Named."""
    closed = entered_then_closed(object())[0]
    return [m.name(object()), m.names(object()).__enter__()[0], closed, object()]


def sixty_five():
    first = m.name(object())
    return [first] * 40 + [object()] * 10 + [m.name(None)] * (MAX_SUBJECTS + 1 - 50)


CONVERSION_REFUSALS = [
    pytest.param(
        subjects_then_stranger,
        raised(TypeError, "'object' object is not an instance of 'Named'"),
        id="stranger",
    ),
    pytest.param(
        lambda: subjects_then_stranger()[:-1] + [None],
        raised(TypeError, "'None' is not an instance of 'Named'"),
        id="None",
    ),
    pytest.param(sixty_five, refused(TOO_MANY_SUBJECTS), id="65"),
]


@pytest.mark.parametrize("make_about, refusal", CONVERSION_REFUSALS)
@pytest.mark.parametrize("operation", ["prove", "require"])
def test_refused_subject_conversion_takes_no_reference(make_about, refusal, operation):
    about = make_about()
    prover = m.define_proof("Sorted")
    named = [s for s in about if isinstance(s, m.Named)]
    proof = prover.prove(*named[:2])
    kind = prover.kind
    if operation == "prove":

        def call():
            return prover.prove(*about)
    else:

        def call():
            return kind.require(proof, *about)

    watched = list({id(o): o for o in about}.values())
    watched += [n.value for n in watched if isinstance(n, m.Named) and readable(n)]
    watched += [proof, prover, kind]
    watched = [o for o in watched if o is not None]  # None's count moves with any code at all
    before = refcounts(watched)
    for _ in range(3):
        assert outcome(call) == refusal
    assert refcounts(watched) == before


@pytest.mark.parametrize("count", [1, 2, MAX_SUBJECTS])
def test_the_entry_tuple_is_tracked_by_the_collector(count):
    named = m.names(*[object() for _ in range(count)]).__enter__()
    assert type(named) is tuple and len(named) == count
    assert gc.is_tracked(named)
    assert sorted(map(id, gc.get_referents(named))) == sorted(map(id, named))


def young_collection():
    gc.collect(0)


@pytest.mark.parametrize("then", [None, young_collection, gc.collect], ids=["new", "young", "full"])
def test_the_collector_lists_the_entry_tuple_before_its_named_in_order(gc_paused, then):
    """The collector lists the entry's tuple, then its Named objects in order, and collections keep
    it so: listed before the tuple, they would be moved behind it in reverse by every collection
    of their generation, and each later one would walk their memory backwards."""
    named = m.names(*[object() for _ in range(64)]).__enter__()
    if then is not None:
        then()
    listed = {id(o): place for place, o in enumerate(gc.get_objects())}
    places = [listed[id(o)] for o in (named, *named)]
    assert places == sorted(places)


# --- reference cycles --------------------------------------------------------------------------


def cycle_through_names():
    box = [Marker()]
    box.append(m.names(box, object()))
    return box


def cycle_through_entered_names():
    box = [Marker()]
    scope = m.names(box)
    box.append(scope)
    box.extend(scope.__enter__())
    return box


def cycle_through_exited_names():
    box = cycle_through_entered_names()
    box[1].__exit__(None, None, None)
    return box


def cycle_through_the_entry_tuple():
    # The tuple itself holds the Named values: only a tracked tuple lets the collector see that
    # the list is reachable from nothing but the cycle.
    box = [Marker()]
    box.append(m.names(box, object()).__enter__())
    return box


def cycle_through_named():
    box = [Marker()]
    box.append(m.name(box))
    return box


def cycle_through_named_of_named():
    box = [Marker()]
    box.append(m.name(m.name(box)))
    return box


@pytest.mark.parametrize(
    "make_cycle",
    [
        cycle_through_names,
        cycle_through_entered_names,
        cycle_through_exited_names,
        cycle_through_the_entry_tuple,
        cycle_through_named,
        cycle_through_named_of_named,
    ],
)
def test_cycles_are_collected(make_cycle, gc_paused):
    gc.collect()
    counted = (m.Named, m.Names)

    def instances():
        return sum(type(o) in counted for o in gc.get_objects())

    before = instances()
    box = make_cycle()
    marker = weakref.ref(box[0])
    made = instances() - before
    assert made > 0
    del box
    gc.collect(0)  # a young collection is not needed for this; it must not break anything
    gc.collect()
    assert marker() is None
    assert instances() == before
