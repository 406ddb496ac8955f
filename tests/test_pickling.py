"""Pickling and copying: the five classes refuse at every protocol, and AuthorizationError
travels by value, also out of a worker process."""

import copy
import copyreg
import io
import multiprocessing
import pickle
import re
from concurrent.futures import ProcessPoolExecutor

import pytest
from support import LAUNCHED, output, run_code

import tarv
import tarv._tarv as m

CLASSES = [m.Named, m.Names, m.Proof, m.ProofKind, m.Prover]
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)

COPIES = [
    *[
        pytest.param(lambda x, p=p: pickle.dumps(x, protocol=p), id=f"pickle-{p}")
        for p in PROTOCOLS
    ],
    pytest.param(lambda x: pickle.dumps({"inner": [x]}, protocol=0), id="pickle-0-nested"),
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(lambda x: copy.deepcopy([x]), id="deepcopy-nested"),
]


def native_refusal(x):
    """The interpreter's own refusal of `x` at protocol 2, which does not consult copyreg."""
    with pytest.raises(TypeError) as info:
        x.__reduce_ex__(2)
    return str(info.value)


@pytest.mark.parametrize("cls", CLASSES, ids=[c.__name__ for c in CLASSES])
@pytest.mark.parametrize("operation", COPIES)
def test_classes_refuse_every_copy(instances, cls, operation):
    x = instances[cls]
    with pytest.raises(TypeError) as info:
        operation(x)
    assert (
        str(info.value) == native_refusal(x) == f"cannot pickle 'tarv._tarv.{cls.__name__}' object"
    )


def dumped_with_own_table(x, protocol):
    """What a Pickler whose dispatch_table leaves out copyreg's rules writes for `x`."""
    stream = io.BytesIO()
    pickler = pickle.Pickler(stream, protocol)
    pickler.dispatch_table = {}
    pickler.dump(x)
    return stream.getvalue()


@pytest.mark.parametrize("cls", CLASSES, ids=[c.__name__ for c in CLASSES])
@pytest.mark.parametrize("protocol", [0, 1])
def test_own_dispatch_table_at_protocols_0_and_1_writes_nothing_loadable(prover, cls, protocol):
    # Past copyreg's rules, protocols 0 and 1 fall back to the interpreter's generic reduction:
    # it names the class and carries none of the contents, and loading it is refused.
    secret = "SECRET_CONTENT"
    named = m.name(secret)
    made = {
        m.Named: named,
        m.Names: m.names(secret),
        m.Proof: prover.prove(named, evidence=secret),
        m.ProofKind: m.define_proof("SECRET_CONTENT").kind,
        m.Prover: m.define_proof("SECRET_CONTENT"),
    }
    data = dumped_with_own_table(made[cls], protocol)
    assert f"{cls.__name__}".encode() in data
    assert secret.encode() not in data
    # The interpreter refuses to make the object, or the class's allocator does once a test has
    # given the class a `__new__` of its own; both name the class.
    with pytest.raises(TypeError, match=re.escape(f"tarv._tarv.{cls.__name__}") + r"\b"):
        pickle.loads(data)


@pytest.mark.parametrize("cls", CLASSES, ids=[c.__name__ for c in CLASSES])
@pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
def test_own_dispatch_table_from_protocol_2_still_refuses(instances, cls, protocol):
    with pytest.raises(TypeError, match=f"cannot pickle 'tarv._tarv.{cls.__name__}' object"):
        dumped_with_own_table(instances[cls], protocol)


@pytest.mark.parametrize("cls", [*CLASSES, m.AuthorizationError], ids=lambda c: c.__name__)
def test_rules_add_no_members(cls):
    # The rules live in copyreg's table; the types keep their own member lists.
    members = vars(cls)
    assert not {"__reduce__", "__reduce_ex__", "__getstate__", "__copy__"} & set(members)
    assert copyreg.dispatch_table[cls].__module__ == "tarv"


def raised_refusal():
    """An AuthorizationError as the module raises it, with a note added by its catcher."""
    scope = m.names(1)
    (n,) = scope.__enter__()
    scope.__exit__(None, None, None)
    try:
        n.value  # noqa: B018 - the read is what raises
    except m.AuthorizationError as error:
        error.add_note("while reading the row")
        return error
    raise AssertionError("a closed scope's name was read")


ERRORS = [
    pytest.param(raised_refusal, ("Named values are outside their active scope",), id="raised"),
    pytest.param(lambda: m.AuthorizationError("m"), ("m",), id="made"),
    # Three arguments take PermissionError's errno/strerror/filename form, which survives too.
    pytest.param(
        lambda: m.AuthorizationError(13, "denied", "f"), (13, "denied"), id="oserror-form"
    ),
]

TRANSFERS = [
    *[
        pytest.param(lambda e, p=p: pickle.loads(pickle.dumps(e, protocol=p)), id=f"pickle-{p}")
        for p in PROTOCOLS
    ],
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
]


@pytest.mark.parametrize(("make", "args"), ERRORS)
@pytest.mark.parametrize("transfer", TRANSFERS)
def test_authorization_error_travels_by_value(make, args, transfer):
    error = make()
    copied = transfer(error)
    assert type(copied) is tarv.AuthorizationError is m.AuthorizationError
    assert copied is not error
    assert copied.args == error.args == args
    assert str(copied) == str(error)
    assert getattr(copied, "__notes__", None) == getattr(error, "__notes__", None)
    assert (copied.errno, copied.strerror, copied.filename) == (
        error.errno,
        error.strerror,
        error.filename,
    )


def test_authorization_error_loads_in_a_fresh_process():
    data = pickle.dumps(raised_refusal())
    # The child imports nothing itself: loading the data imports tarv.
    out = output(
        run_code(f"""
        import pickle, sys
        error = pickle.loads({data!r})
        assert "tarv" in sys.modules
        print(type(error).__module__, type(error).__name__, error.args, error.__notes__)
    """)
    )
    assert out == (
        "_tarv AuthorizationError ('Named values are outside their active scope',) "
        "['while reading the row']\n"
    )


WORKER = """
import tarv

scope = tarv.names(1)
(n,) = scope.__enter__()
scope.__exit__(None, None, None)
try:
    n.value
except tarv.AuthorizationError as error:
    error.add_note("in the worker")
    raise
"""


# A process pool starts its workers, and the spawn start method its resource tracker, with
# sys.executable itself; the refusal to pickle is tested without them by every other test here.
STARTS_THE_INTERPRETER = pytest.mark.skipif(
    LAUNCHED, reason="starts the interpreter itself, which here needs a launcher"
)


@STARTS_THE_INTERPRETER
def test_refusal_in_a_worker_reaches_the_parent():
    # `exec` is pickled by name, so the worker needs nothing from this test module.
    with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        future = pool.submit(exec, WORKER, {})
        with pytest.raises(tarv.AuthorizationError) as info:
            future.result(timeout=120)
    error = info.value
    assert type(error) is tarv.AuthorizationError
    assert error.args == ("Named values are outside their active scope",)
    assert error.__notes__ == ["in the worker"]


# With the fork start method a child process gets copies of what the parent holds, nothing pickled:
# the target is a closure, which no other start method could send. The child finds every object
# working as in the parent, and what it does to its copies stays its own.
FORKED = """
import multiprocessing

import tarv

prover = tarv.define_proof("Sorted")
kind = prover.kind
scope = tarv.names([1, 2])
(n,) = scope.__enter__()
proof = prover.prove(n, evidence="checked")


def child():
    kind.require(proof, n)
    assert n.value == [1, 2] and proof.evidence == "checked"
    scope.__exit__(None, None, None)
    try:
        kind.require(proof, n)
    except tarv.AuthorizationError:
        return
    raise AssertionError("the closed scope's proof was accepted in the child")


process = multiprocessing.get_context("fork").Process(target=child)
process.start()
process.join()
kind.require(proof, n)
print(process.exitcode, n.value)
"""


def test_a_forked_child_uses_copies_of_names_and_proofs():
    # A fresh interpreter forks with no other thread running.
    assert output(run_code(FORKED)) == "0 [1, 2]\n"


@STARTS_THE_INTERPRETER
@pytest.mark.parametrize("method", ["spawn", "forkserver"])
@pytest.mark.parametrize("cls", CLASSES, ids=[c.__name__ for c in CLASSES])
def test_other_start_methods_refuse_to_send_them(instances, method, cls):
    # The process object, with its arguments, is pickled before any child is started.
    process = multiprocessing.get_context(method).Process(target=print, args=(instances[cls],))
    with pytest.raises(TypeError, match=re.escape(f"cannot pickle 'tarv._tarv.{cls.__name__}'")):
        process.start()
