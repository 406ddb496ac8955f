"""Fixtures shared by the test modules: the extension module and fresh objects to call it with."""

import gc
import subprocess
import textwrap
from types import SimpleNamespace

import pytest
from _child import python_command

import tarv._tarv as _tarv


@pytest.fixture
def mod():
    """The extension module itself."""
    return _tarv


@pytest.fixture
def named():
    """A Named made by name(); its scope never closes."""
    return _tarv.name(object())


@pytest.fixture
def entered():
    """A names scope over three fresh values, entered; it is exited at teardown.

    Attributes: scope (the Names object), values (what it names), named (what __enter__ gave).
    """
    values = (object(), object(), object())
    scope = _tarv.names(*values)
    yield SimpleNamespace(scope=scope, values=values, named=scope.__enter__())
    scope.__exit__(None, None, None)


@pytest.fixture
def prover():
    """A fresh authority of kind Sorted."""
    return _tarv.define_proof("Sorted")


@pytest.fixture
def instances(prover):
    """One instance of each of the five classes, keyed by class."""
    return {
        _tarv.Named: _tarv.name(object()),
        _tarv.Names: _tarv.names(object()),
        _tarv.Proof: prover.prove(),
        _tarv.ProofKind: prover.kind,
        _tarv.Prover: prover,
    }


@pytest.fixture
def run_python(tmp_path):
    """Run a script in a fresh interpreter of this Python and return its standard output.

    The child starts outside the checkout, so it imports the installed package too.
    """

    def run(source):
        done = subprocess.run(
            [*python_command(), "-P", "-c", textwrap.dedent(source)],
            cwd=tmp_path,
            capture_output=True,
            text=True,
            timeout=300,
        )
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run


@pytest.fixture
def gc_paused():
    """Keep the collector from running on its own, so a test decides when cycles are collected."""
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if was_enabled:
            gc.enable()


def outcome(call, *args, **kwargs):
    """Run `call` and describe how it ended; the exception itself is not kept alive."""
    try:
        result = call(*args, **kwargs)
    except BaseException as e:  # noqa: BLE001 - the test compares whatever was raised
        return type(e), e.args, getattr(e, "__notes__", None)
    return result
