"""Names, scopes and proofs in plain Python, for the benchmark to compare against.

This is what a careful user would write without the extension: small classes with
``__slots__``, identity tests only, and the same order of checks, the same exception
types and the same messages as ``tarv._tarv``.  The observable behaviour of every
operation the benchmark times is the same as the module's.  What plain Python cannot
express is left as it falls out:

- the classes can be called and subclassed (nothing but this file calls them);
- argument-binding errors carry the interpreter's own wording;
- a name made by ``name()`` shares one scope that is never closed, instead of a fresh
  one per call: no operation can close either, so the two cannot be told apart.

A name's identity is a ``_Name`` object: the engine pairs a token with exactly one scope
for the token's whole life, so one object standing for both is the same thing.  A proof
holds these ``_Name`` objects, never the ``Named`` objects, so it does not keep the named
values alive.
"""

import os
import sys
import types

# The limits and message texts come from the test suite's model of the module (tests/model.py),
# which holds each of them once and which the suite checks the module against; so this file
# raises what tarv raises. Appended, so that the benchmark's own modules come first.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests"))
import model  # noqa: E402

MAX_SUBJECTS = model.MAX_SUBJECTS
MAX_KIND_LEN = model.MAX_KIND_LEN

_INVALID_KIND = model.INVALID_KIND
_TOO_MANY = model.TOO_MANY_SUBJECTS
_OUT_OF_SCOPE = model.OUT_OF_SCOPE
_WRONG_AUTHORITY = model.WRONG_AUTHORITY
_MISMATCH = model.SUBJECT_MISMATCH
_ENTERED_TWICE = model.ENTERED_TWICE


INTERFACE_VERSION = 1


class AuthorizationError(PermissionError):
    pass


def _type_mismatch(obj, expected):
    if obj is None:
        return TypeError(f"'None' is not an instance of '{expected.__qualname__}'")
    return TypeError(
        f"'{type(obj).__qualname__}' object is not an instance of '{expected.__qualname__}'"
    )


def _with_note(error, argument):
    error.add_note(f"while processing '{argument}'")
    return error


class _Scope:
    __slots__ = ("closed",)

    def __init__(self):
        self.closed = False


class _Name:
    """A name's identity (the object itself) and the scope that governs it."""

    __slots__ = ("scope",)

    def __init__(self, scope):
        self.scope = scope


# The scope of every name made by name(): nothing ever closes it.
_FOREVER = _Scope()


class Named:
    __slots__ = ("_value", "_name")

    def __init__(self, value, scope):
        self._value = value
        self._name = _Name(scope)

    @property
    def value(self):
        if self._name.scope.closed:
            raise AuthorizationError(_OUT_OF_SCOPE)
        return self._value

    def __repr__(self):
        return "Named(<opaque>)"

    __class_getitem__ = classmethod(types.GenericAlias)


def name(value):
    return Named(value, _FOREVER)


class Names:
    __slots__ = ("_scope", "_values", "_entered")

    def __init__(self, values):
        self._scope = _Scope()
        self._values = values
        self._entered = False

    def __enter__(self):
        if self._entered:
            raise ValueError(_ENTERED_TWICE)
        self._entered = True
        scope = self._scope
        if scope.closed:
            raise AuthorizationError(_OUT_OF_SCOPE)
        made = []
        for value in self._values:
            # Making a Named can run a finalizer, which may close the scope meanwhile.
            if scope.closed:
                raise AuthorizationError(_OUT_OF_SCOPE)
            made.append(Named(value, scope))
        return tuple(made)

    def __exit__(self, _exc_type, _exc_value, _traceback):
        self._scope.closed = True
        return False

    __class_getitem__ = classmethod(types.GenericAlias)


def names(*values):
    if len(values) > MAX_SUBJECTS:
        raise ValueError(_TOO_MANY)
    return Names(values)


class _Authority:
    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text


class Proof:
    __slots__ = ("_authority", "_subjects", "_evidence")

    def __init__(self, authority, subjects, evidence):
        self._authority = authority
        self._subjects = subjects
        self._evidence = evidence

    @property
    def kind(self):
        return self._authority.text

    @property
    def evidence(self):
        return self._evidence

    def __repr__(self):
        return f"Proof({self._authority.text})"

    __class_getitem__ = classmethod(types.GenericAlias)


class ProofKind:
    __slots__ = ("_authority",)

    def __init__(self, authority):
        self._authority = authority

    @property
    def kind(self):
        return self._authority.text

    def require(self, proof, *about):
        if type(proof) is not Proof and not isinstance(proof, Proof):
            raise _with_note(_type_mismatch(proof, Proof), "proof")
        # The about tuple is immutable and a Named never changes, so it serves as the
        # subject list itself; converting means checking count and types, in that order.
        if len(about) > MAX_SUBJECTS:
            raise AuthorizationError(_TOO_MANY)
        for subject in about:
            if type(subject) is not Named and not isinstance(subject, Named):
                raise _type_mismatch(subject, Named)
        if proof._authority is not self._authority:
            raise AuthorizationError(_WRONG_AUTHORITY)
        for subject in about:
            if subject._name.scope.closed:
                raise AuthorizationError(_OUT_OF_SCOPE)
        issued = proof._subjects
        for held in issued:
            if held.scope.closed:
                raise AuthorizationError(_OUT_OF_SCOPE)
        if len(issued) != len(about):
            raise AuthorizationError(_MISMATCH)
        for held, subject in zip(issued, about, strict=True):
            if held is not subject._name:
                raise AuthorizationError(_MISMATCH)

    __class_getitem__ = classmethod(types.GenericAlias)


class Prover:
    __slots__ = ("_authority",)

    def __init__(self, authority):
        self._authority = authority

    @property
    def kind(self):
        return ProofKind(self._authority)

    def prove(self, *about, evidence=None):
        if len(about) > MAX_SUBJECTS:
            raise AuthorizationError(_TOO_MANY)
        subjects = []
        for subject in about:
            if type(subject) is not Named and not isinstance(subject, Named):
                raise _type_mismatch(subject, Named)
            subjects.append(subject._name)
        for held in subjects:
            if held.scope.closed:
                raise AuthorizationError(_OUT_OF_SCOPE)
        return Proof(self._authority, tuple(subjects), evidence)

    __class_getitem__ = classmethod(types.GenericAlias)


def define_proof(kind, *, tag=None):
    if type(kind) is not str and not isinstance(kind, str):
        raise _with_note(_type_mismatch(kind, str), "kind")
    if not kind.isascii():
        # Only a non-ASCII text can fail to encode; every such text is refused anyway.
        try:
            kind.encode("utf-8")
        except UnicodeEncodeError as error:
            error.add_note("while processing 'kind'")
            raise
        raise ValueError(_INVALID_KIND)
    # For ASCII text, bytes are characters and isidentifier() is the kind text rule.
    if not (0 < len(kind) <= MAX_KIND_LEN and kind.isidentifier()):
        raise ValueError(_INVALID_KIND)
    text = kind if type(kind) is str else str.__str__(kind)
    return Prover(_Authority(text))
