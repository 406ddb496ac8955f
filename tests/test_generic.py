"""Subscribing the classes: __class_getitem__ hands class and item to types.GenericAlias."""

import builtins
import sys
import traceback
import types

import pytest
from support import CLASSES

import tarv._tarv as m

FORMS = {
    "subscript": lambda cls, x, item: cls[item],
    "positional": lambda cls, x, item: cls.__class_getitem__(item),
    "keyword": lambda cls, x, item: cls.__class_getitem__(item=item),
    "instance": lambda cls, x, item: x.__class_getitem__(item),
}


@pytest.mark.parametrize("cls", CLASSES, ids=[c.__name__ for c in CLASSES])
@pytest.mark.parametrize("form", FORMS)
def test_alias(instances, cls, form):
    alias = FORMS[form](cls, instances[cls], int)
    assert type(alias) is types.GenericAlias
    assert alias == types.GenericAlias(cls, int)
    assert alias.__origin__ is cls and alias.__args__ == (int,)


@pytest.mark.parametrize(
    ("item", "args"),
    [((str, int), (str, int)), ((), ()), (None, (None,)), (1, (1,)), ([int], ([int],))],
    ids=["tuple", "empty-tuple", "None", "int", "list"],
)
def test_item_is_passed_on_as_one_object(item, args):
    assert m.Proof[item].__args__ == args
    assert m.Proof.__class_getitem__(item) == types.GenericAlias(m.Proof, item)


def test_replaced_generic_alias(monkeypatch):
    real = m.Named[int]
    calls, result = [], object()

    def fake(*args, **kwargs):
        calls.append((args, kwargs))
        return result

    monkeypatch.setattr(types, "GenericAlias", fake)
    assert m.Named[int] is result
    assert m.Proof.__class_getitem__(item=(str,)) is result
    assert calls == [((m.Named, int), {}), ((m.Proof, (str,)), {})]
    monkeypatch.undo()
    # Nothing was cached, either before or after the replacement.
    assert type(m.Named[int]) is types.GenericAlias and m.Named[int] == real


def _raiser(exc):
    def fake(*args, **kwargs):
        raise exc

    return fake


class _Raising:
    """A stand-in module whose GenericAlias attribute cannot be read."""

    def __init__(self, exc):
        self.exc = exc

    def __getattr__(self, attr):
        if attr == "GenericAlias":
            raise self.exc
        raise AttributeError(attr)


def _import_raising(exc):
    real = builtins.__import__

    def fake(name, *args, **kwargs):
        if name == "types":
            raise exc
        return real(name, *args, **kwargs)

    return fake


SABOTAGE = {
    "alias-call": lambda mp, exc: mp.setattr(types, "GenericAlias", _raiser(exc)),
    "attribute-lookup": lambda mp, exc: mp.setitem(sys.modules, "types", _Raising(exc)),
    "import": lambda mp, exc: mp.setattr(builtins, "__import__", _import_raising(exc)),
}


@pytest.mark.parametrize("sabotage", SABOTAGE)
def test_failure_is_passed_on_unchanged(monkeypatch, sabotage):
    exc = LookupError("from the interpreter's side")
    item = object()
    before = sys.getrefcount(item)
    SABOTAGE[sabotage](monkeypatch, exc)
    for _ in range(3):
        with pytest.raises(LookupError) as info:
            m.Names[item]
        assert info.value is exc
    monkeypatch.undo()
    assert exc.__cause__ is None and exc.__context__ is None
    assert not hasattr(exc, "__notes__")
    del info
    exc.__traceback__ = None
    assert sys.getrefcount(item) == before


# The Python function in which each sabotage raises.
RAISED_IN = {"alias-call": "fake", "attribute-lookup": "__getattr__", "import": "fake"}


@pytest.mark.parametrize("sabotage", SABOTAGE)
def test_an_error_raised_in_python_code_comes_back_with_its_traceback(monkeypatch, sabotage):
    # The innermost entry of the traceback is still the Python function that raised, as for an
    # error that had passed through Python code alone. (On 3.11 the interpreter hands the
    # traceback over apart from the exception; later versions keep it on the exception.)
    SABOTAGE[sabotage](monkeypatch, LookupError("from the interpreter's side"))
    with pytest.raises(LookupError) as info:
        m.Proof[int]
    monkeypatch.undo()
    innermost = traceback.extract_tb(info.value.__traceback__)[-1]
    assert (innermost.filename, innermost.name) == (__file__, RAISED_IN[sabotage])


@pytest.mark.parametrize(
    "replacement", [types.ModuleType("types"), object(), None], ids=["module", "object", "None"]
)
def test_types_module_replaced(monkeypatch, replacement):
    monkeypatch.setitem(sys.modules, "types", replacement)
    if replacement is None:
        expected = pytest.raises(ImportError, __import__, "types").value
    else:
        expected = pytest.raises(AttributeError, getattr, replacement, "GenericAlias").value
    with pytest.raises(type(expected)) as info:
        m.Named[int]
    monkeypatch.undo()
    got = info.value
    assert type(got) is type(expected)
    assert got.args == expected.args
    if replacement is not None:
        assert (got.name, got.obj) == ("GenericAlias", replacement)


def test_types_is_imported_on_every_call_after_binding(monkeypatch):
    imported = []
    real = builtins.__import__

    def counting(name, *args, **kwargs):
        if name == "types":
            imported.append(name)
        return real(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", counting)
    with pytest.raises(TypeError):
        m.Named.__class_getitem__()
    with pytest.raises(TypeError):
        m.Named.__class_getitem__(int, x=1)
    assert imported == []
    m.Named[int]
    m.Prover[int]
    monkeypatch.undo()
    assert imported == ["types", "types"]


def test_alias_releases_item():
    item = object()
    before = sys.getrefcount(item)
    alias = m.Proof[item]
    assert alias.__args__[0] is item
    del alias
    assert sys.getrefcount(item) == before
