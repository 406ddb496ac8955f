"""The five class shells: type objects, what they refuse, and what the collector sees."""

import ast
import gc
import sys
import textwrap
import weakref

import pytest
from model import NAMED_REPR
from support import CLASSES, MORE_THAN_KEPT, describe, output, run_code

import tarv._tarv as m

COLLECTED = {m.Named, m.Names, m.Proof}

DISALLOW_INSTANTIATION = 1 << 7
IMMUTABLETYPE = 1 << 8
HEAPTYPE = 1 << 9
BASETYPE = 1 << 10
HAVE_GC = 1 << 14
MANAGED_WEAKREF = 1 << 3
MANAGED_DICT = 1 << 4

by_name = pytest.mark.parametrize("cls", CLASSES, ids=[c.__name__ for c in CLASSES])


@by_name
def test_type_object(cls):
    assert type(cls) is type
    assert cls.__module__ == "tarv._tarv"
    assert cls.__qualname__ == cls.__name__
    assert cls.__doc__ is None
    assert cls.__bases__ == (object,) and cls.__mro__ == (cls, object)
    assert repr(cls) == f"<class 'tarv._tarv.{cls.__name__}'>"
    assert (cls.__itemsize__, cls.__dictoffset__, cls.__weakrefoffset__) == (0, 0, 0)


@by_name
def test_flags(cls):
    flags = cls.__flags__
    assert flags & (DISALLOW_INSTANTIATION | HEAPTYPE) == DISALLOW_INSTANTIATION | HEAPTYPE
    assert flags & (BASETYPE | IMMUTABLETYPE | MANAGED_DICT | MANAGED_WEAKREF) == 0
    assert bool(flags & HAVE_GC) == (cls in COLLECTED)


SURFACE = {
    # class: {attribute: descriptor type, text signature (methods) or None}
    m.Named: {
        "value": ("getset_descriptor", None),
        "__repr__": ("wrapper_descriptor", None),
        "__class_getitem__": ("classmethod_descriptor", "($cls, item)"),
    },
    m.Names: {
        "__class_getitem__": ("classmethod_descriptor", "($cls, item)"),
        "__enter__": ("method_descriptor", "($self)"),
        "__exit__": ("method_descriptor", "($self, _exc_type, _exc_value, _traceback)"),
    },
    m.Proof: {
        "kind": ("getset_descriptor", None),
        "evidence": ("getset_descriptor", None),
        "__repr__": ("wrapper_descriptor", None),
        "__class_getitem__": ("classmethod_descriptor", "($cls, item)"),
    },
    m.Prover: {
        "kind": ("getset_descriptor", None),
        "prove": ("method_descriptor", "($self, *about, evidence=None)"),
        "__class_getitem__": ("classmethod_descriptor", "($cls, item)"),
    },
    m.ProofKind: {
        "kind": ("getset_descriptor", None),
        "require": ("method_descriptor", "($self, proof, *about)"),
        "__class_getitem__": ("classmethod_descriptor", "($cls, item)"),
    },
}


@by_name
def test_class_surface(cls):
    own = {k: v for k, v in vars(cls).items() if k not in ("__module__", "__doc__")}
    assert set(own) == set(SURFACE[cls])
    for attr, (kind, signature) in SURFACE[cls].items():
        descriptor = own[attr]
        assert type(descriptor).__name__ == kind
        if kind != "wrapper_descriptor":
            assert descriptor.__doc__ is None
        if signature is not None:
            assert descriptor.__text_signature__ == signature
        if kind == "method_descriptor":
            # Bound to its own class, so the interpreter refuses any other receiver before the
            # method runs.
            assert descriptor.__objclass__ is cls
    assert cls.__class_getitem__.__text_signature__ == "($cls, item)"
    assert cls.__class_getitem__.__doc__ is None


@by_name
def test_instantiation_refused(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"cannot create 'tarv._tarv.{cls.__name__}' instances"
    with pytest.raises(TypeError):
        object.__new__(cls)
    with pytest.raises(TypeError):
        type.__call__(cls)


@pytest.mark.skipif(
    hasattr(sys, "gettotalrefcount"),
    reason="a debug interpreter asserts that a class refusing instantiation has no __new__, "
    "and aborts when one is assigned",
)
@by_name
def test_a_new_assigned_from_python_cannot_make_instances(cls):
    # object.__new__ would hand out an instance with empty contents.
    cls.__new__ = staticmethod(lambda klass: object.__new__(klass))
    try:
        with pytest.raises(TypeError) as info:
            cls()
        assert str(info.value) == f"cannot create 'tarv._tarv.{cls.__name__}' instances"
    finally:
        del cls.__new__


@by_name
def test_subclassing_refused(cls):
    with pytest.raises(TypeError) as info:
        type("Sub", (cls,), {})
    assert str(info.value) == f"type 'tarv._tarv.{cls.__name__}' is not an acceptable base type"


REFUSALS = [
    # (operation on an instance, exception)
    (lambda x: setattr(x, "extra", 1), AttributeError),
    (lambda x: delattr(x, "extra"), AttributeError),
    (lambda x: x.__dict__, AttributeError),
    (lambda x: vars(x), TypeError),
    (lambda x: weakref.ref(x), TypeError),
    (lambda x: x < x, TypeError),
    (lambda x: iter(x), TypeError),
    (lambda x: x(), TypeError),
]


@by_name
@pytest.mark.parametrize(("operation", "exc"), REFUSALS)
def test_instance_refusals(instances, cls, operation, exc):
    with pytest.raises(exc):
        operation(instances[cls])


READ_ONLY = [
    (m.Named, "value"),
    (m.Proof, "kind"),
    (m.Proof, "evidence"),
    (m.Prover, "kind"),
    (m.ProofKind, "kind"),
]


@pytest.mark.parametrize(
    ("cls", "attr"), READ_ONLY, ids=[f"{c.__name__}.{a}" for c, a in READ_ONLY]
)
@pytest.mark.parametrize(
    "operation", [lambda x, a: setattr(x, a, None), delattr], ids=["set", "delete"]
)
def test_read_only_attributes(instances, cls, attr, operation):
    x = instances[cls]
    before = getattr(x, attr)
    with pytest.raises(AttributeError):
        operation(x, attr)
    assert type(getattr(x, attr)) is type(before)


def test_read_only_on_closed_scope():
    scope = m.names(1)
    (n,) = scope.__enter__()
    scope.__exit__(None, None, None)
    with pytest.raises(AttributeError):
        n.value = 2
    with pytest.raises(AttributeError):
        del n.value


@by_name
def test_identity_equality_and_hash(instances, prover, cls):
    others = {
        m.Named: m.name(1),
        m.Names: m.names(1),
        m.Proof: prover.prove(),
        m.ProofKind: prover.kind,
        m.Prover: m.define_proof("Sorted"),
    }
    x, y = instances[cls], others[cls]
    assert x == x and not (x != x)
    assert x != y and not (x == y)
    assert x.__eq__(y) is NotImplemented
    assert hash(x) == object.__hash__(x)
    assert len({x, y, x}) == 2


@by_name
def test_tracked_by_the_collector(instances, cls):
    assert gc.is_tracked(instances[cls]) is (cls in COLLECTED)


def _referents_cases():
    a, b, c = object(), object(), object()
    prover = m.define_proof("Sorted")
    scope = m.names(a, b)
    entered = scope.__enter__()
    closed = m.names(c)
    (left,) = closed.__enter__()
    closed.__exit__(None, None, None)
    return [
        ("name", m.name(a), [a]),
        ("name-None", m.name(None), [None]),
        ("names", m.names(a, b, c), [a, b, c]),
        ("names-repeated", m.names(a, a), [a, a]),
        ("names-empty", m.names(), []),
        ("names-entered", scope, [a, b]),
        ("entered-named", entered[1], [b]),
        ("closed-named", left, [c]),
        ("proof-evidence", prover.prove(evidence=a), [a]),
        ("proof-evidence-None", prover.prove(evidence=None), []),
        ("proof-subjects", prover.prove(*entered), []),
        ("proof-bare", prover.prove(), []),
        ("prover", prover, []),
        ("proof-kind", prover.kind, []),
    ]


@pytest.mark.parametrize(
    ("obj", "expected"),
    [case[1:] for case in _referents_cases()],
    ids=[case[0] for case in _referents_cases()],
)
def test_referents(obj, expected):
    got = gc.get_referents(obj)
    assert len(got) == len(expected)
    assert all(g is e for g, e in zip(got, expected, strict=True))


def test_default_and_own_reprs(instances, prover):
    for cls in (m.Names, m.Prover, m.ProofKind):
        x = instances[cls]
        assert repr(x) == f"<tarv._tarv.{cls.__name__} object at {id(x):#x}>"
    assert repr(instances[m.Named]) == str(instances[m.Named]) == NAMED_REPR
    assert repr(instances[m.Proof]) == "Proof(Sorted)"


@by_name
def test_class_attributes_can_be_set_and_deleted(instances, cls):
    try:
        cls.extra = 42
        assert instances[cls].extra == 42
    finally:
        del cls.extra
    assert not hasattr(cls, "extra")


def test_class_slot_can_be_replaced(prover):
    m.Prover.__repr__ = lambda self: "patched"
    try:
        assert repr(prover) == "patched"
    finally:
        del m.Prover.__repr__
    assert repr(prover).startswith("<tarv._tarv.Prover object at ")


class Box(list):
    """A list that can be watched through a weak reference."""


def _named_cycle(prover):
    box = Box()
    box.append(m.name(box))
    return box


def _names_cycle(prover):
    box = Box()
    box.append(m.names(1, box))
    return box


def _proof_cycle(prover):
    box = Box()
    box.append(prover.prove(m.name(1), evidence=box))
    return box


@pytest.mark.parametrize(
    "make", [_named_cycle, _names_cycle, _proof_cycle], ids=["Named", "Names", "Proof"]
)
def test_cycle_is_collected(prover, make):
    cls = type(make(prover)[0])
    gc.collect()
    before = sum(type(o) is cls for o in gc.get_objects())
    box = make(prover)
    watch = weakref.ref(box)
    assert sum(type(o) is cls for o in gc.get_objects()) == before + 1
    del box
    gc.collect()
    # The box is freed only once the instance in it has been deallocated and let go of it.
    assert watch() is None
    assert sum(type(o) is cls for o in gc.get_objects()) == before


FRESH = {
    m.Named: lambda prover: m.name(object()),
    m.Names: lambda prover: m.names(object(), object()),
    m.Proof: lambda prover: prover.prove(m.name(1), evidence=object()),
    m.ProofKind: lambda prover: prover.kind,
    m.Prover: lambda prover: m.define_proof("Other"),
}


@by_name
def test_deallocation_keeps_a_pending_exception(monkeypatch, prover, cls):
    hooked = []
    monkeypatch.setattr(sys, "unraisablehook", hooked.append)
    with pytest.raises(ZeroDivisionError):
        # The new instance is released while the ZeroDivisionError is being raised.
        _ = (FRESH[cls](prover), 1 / 0)
    assert hooked == []


class UsesTheModule:
    """A value whose finalizer calls into the module while its holder is being deallocated."""

    def __init__(self, results):
        self.results = results

    def __del__(self):
        scope = m.names(self)
        (n,) = scope.__enter__()
        prover = m.define_proof("Inner")
        self.results.append(prover.kind.require(prover.prove(n), n) is None and n.value is self)


@pytest.mark.parametrize(
    "hold",
    [lambda v, p: m.name(v), lambda v, p: m.names(1, v), lambda v, p: p.prove(evidence=v)],
    ids=["Named", "Names", "Proof"],
)
def test_finalizer_of_a_released_value_may_use_the_module(prover, hold):
    results = []
    holder = hold(UsesTheModule(results), prover)
    assert results == []
    del holder
    assert results == [True]


CHAINS = {
    "named in named": "x = m.name(x)",
    "names holding names": "x = m.names(x)",
    "proof as evidence": "x = prover.prove(evidence=x)",
    "named in a list": "x = [m.name(x)]",
}


@pytest.mark.parametrize("step", CHAINS.values(), ids=CHAINS.keys())
def test_releasing_a_deep_chain_keeps_the_stack_bounded(step):
    # Each release would otherwise run the next one a frame deeper until the stack overflows.
    source = f"""
        import gc
        import tarv._tarv as m
        prover = m.define_proof("Deep")
        x = None
        for _ in range(300_000):
            {step}
        x = None
        gc.collect()
        print("released")
        """
    assert output(run_code(source)) == "released\n"


@pytest.mark.parametrize("stack_kib", [64, 256])
def test_a_deep_release_fits_a_small_thread_stack(stack_kib):
    # How deep releases may nest is measured in bytes of stack, so it holds in every build however
    # large its frames are: optimised, sanitised or against a debug interpreter. The finaliser in
    # the middle of the chain runs Python code, and calls the module, at the deepest point.
    # From 3.14 the interpreter itself puts off a finaliser when little of a small stack is left,
    # as it does for a chain of plain Python objects on the same stack; the larger stack leaves it
    # room. A platform may not offer a stack as small as asked for (aarch64 starts at 128 KiB).
    source = f"""
        import os
        import threading
        import tarv._tarv as m

        prover = m.define_proof("Deep")
        about = m.name(0)
        finalised = []

        class Finaliser:
            def __init__(self, inner):
                self.inner = inner

            def __del__(self):
                finalised.append(m.name(self).value is self)

        x = None
        for i in range(200_000):
            x = m.name(x) if i % 2 else prover.prove(about, evidence=x)
            if i == 100_000:
                x = Finaliser(x)
        chain = [x]
        del x
        threading.stack_size(max({stack_kib} * 1024, os.sysconf("SC_THREAD_STACK_MIN")))
        thread = threading.Thread(target=chain.clear)
        thread.start()
        thread.join()
        print(repr((finalised, chain)))
        """
    finalised, chain = ast.literal_eval(output(run_code(source)))
    assert chain == []
    if stack_kib == 64 and sys.version_info >= (3, 14):
        assert finalised in ([True], [])
    else:
        assert finalised == [True]


# What the deep-release children share: a chain of any depth over a weakly referenceable marker,
# and the count of live instances of the collector classes (each one is tracked while it lives).
DEEP = """
import gc, importlib.util, os, sys, threading, weakref
import tarv._tarv as m
from model import MAX_SUBJECTS
from support import Marker

prover = m.define_proof("Deep")
markers = []


def chain(depth, step=m.name):
    x = Marker()
    markers.append(weakref.ref(x))
    for _ in range(depth):
        x = step(x)
    return x


def live():
    return sum(type(o) in (m.Named, m.Names, m.Proof) for o in gc.get_objects())


def released_all(before):
    gc.collect()
    return live() == before and all(marker() is None for marker in markers)
"""


def run_deep(body: str) -> str:
    """The output of a child that runs DEEP and then `body`."""
    return output(run_code(DEEP + textwrap.dedent(body)))


def has_testcapi() -> bool:
    import importlib.util

    return importlib.util.find_spec("_testcapi") is not None


@pytest.mark.skipif(not has_testcapi(), reason="needs _testcapi to make every allocation fail")
@pytest.mark.parametrize(
    ("depth", "stack_kib"), [(1_000, 64), (1_000_000, 0)], ids=["64 KiB thread", "main stack"]
)
def test_a_deep_release_needs_no_memory(depth, stack_kib):
    # With every allocation failing from just before the release to just after it, the release
    # still keeps to its stack bound and releases every object of the chain, or at least what the
    # interpreter itself releases of a chain of plain objects on the same stack: from 3.14 it
    # defers the rest of a deep release on a small thread stack to a later release on that thread,
    # which never comes (and 3.13 crashes in its own release of such a chain, which is why that
    # one runs in a child of its own).
    run = f"""
        def run(release):
            if {stack_kib}:
                threading.stack_size(max({stack_kib} * 1024, os.sysconf("SC_THREAD_STACK_MIN")))
                thread = threading.Thread(target=release)
                thread.start()
                thread.join()
            else:
                release()
        """
    ours = f"""
        from allocations import with_failing_allocation

        before = live()
        holder = [chain({depth})]

        def release():
            with_failing_allocation(0, holder.clear, every=True)

        run(release)
        print(holder, released_all(before))
        """
    plain = f"""
        class Box:
            __slots__ = ("value",)

            def __init__(self, value):
                self.value = value

        holder = [chain({depth}, Box)]
        run(holder.clear)
        gc.collect()
        print(markers[-1]() is None)
        """
    holder, released = run_deep(textwrap.dedent(run) + textwrap.dedent(ours)).split()
    assert holder == "[]"
    if released != "True":
        control = run_code(DEEP + textwrap.dedent(run) + textwrap.dedent(plain))
        assert control.returncode != 0 or control.stdout == "False\n", describe(control)


def test_instances_set_aside_and_then_reused_release_their_values():
    # Each level of the chain is a scope over the level below and one Named. A release this deep
    # sets aside both values of the scope that crosses the bound, so each wave leaves several
    # instances set aside at once, linked to each other. The chain holds fewer Named than the
    # module keeps, so all of them are kept for reuse; the names made next are built over every
    # kept one, and each must be released as a new one is, its value with it.
    source = f"""
        before = live()
        x = chain(300, lambda x: m.names(x, m.name(Marker())))
        del x
        values = [Marker() for _ in range({MORE_THAN_KEPT})]
        held = [weakref.ref(v) for v in values]
        named = [m.name(v) for v in values]
        del values
        reused_live = sum(ref() is not None for ref in held)
        del named
        print(reused_live, sum(ref() is not None for ref in held), released_all(before))
        """
    assert run_deep(source) == f"{MORE_THAN_KEPT} 0 True\n"


# Structures whose release sets many objects aside at once: several chains, each deep enough to
# be set aside, hang from one object, or from every level of another chain.
WIDE_AND_DEEP = {
    "scope of chains": "m.names(*(chain(3_000) for _ in range(MAX_SUBJECTS)))",
    "scope of proofs whose evidence is a chain": (
        "m.names(*(prover.prove(evidence=chain(2_000, lambda x: prover.prove(evidence=x)))"
        " for _ in range(MAX_SUBJECTS)))"
    ),
    "chain of scopes of chains": (
        "chain(300, lambda x: m.names(x, chain(300), chain(300, lambda y: [m.name(y)])))"
    ),
    "list of mixed chains": (
        "[chain(10_000, step) for step in"
        " (m.name, m.names, lambda x: prover.prove(evidence=x), lambda x: [m.name(x)])]"
    ),
}


@pytest.mark.parametrize("structure", WIDE_AND_DEEP.values(), ids=WIDE_AND_DEEP.keys())
def test_every_release_set_aside_is_completed(structure):
    source = f"""
        before = live()
        x = {structure}
        made = live() - before
        del x
        print(made > 1_000, released_all(before))
        """
    assert run_deep(source) == "True True\n"


def test_repeated_deep_releases_keep_memory_flat():
    # Every round makes and releases the same deep structure; once the first rounds have filled
    # whatever the module keeps for reuse, the memory traced after a round stays where it was.
    # A round that left one object of a chain unreleased would leave the rest of the chain behind
    # it, tens of kilobytes.
    source = """
        import tracemalloc

        ROUNDS = 40
        traced = [0] * ROUNDS
        tracemalloc.start()
        for i in range(ROUNDS):
            x = [chain(5_000, step) for step in (m.name, lambda x: prover.prove(evidence=x))]
            del x
            markers.clear()
            gc.collect()
            traced[i] = tracemalloc.get_traced_memory()[0]
        tracemalloc.stop()
        settled = traced[ROUNDS // 4]
        print(max(traced[ROUNDS // 4 :]) - settled < 16 * 1024, traced)
        """
    result = run_deep(source)
    assert result.startswith("True "), result
