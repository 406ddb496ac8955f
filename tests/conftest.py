"""Fixtures shared by the test modules: the extension module and fresh objects to call it with."""

import gc
import os
from types import SimpleNamespace

import pytest
from hypothesis import settings

import tarv._tarv as _tarv

# Each property test asks for a multiple of the profile's examples. Emulated, sanitized and debug
# interpreters run every example many times slower, and CI selects the smaller profile for them
# with TARV_HYPOTHESIS_PROFILE=slow.
settings.register_profile("slow", max_examples=20)
settings.load_profile(os.environ.get("TARV_HYPOTHESIS_PROFILE", "default"))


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
def gc_paused():
    """Keep the collector from running on its own, so a test decides when cycles are collected."""
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if was_enabled:
            gc.enable()
