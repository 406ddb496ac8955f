# cython: language_level=3, binding=False, boundscheck=False, wraparound=False
# cython: initializedcheck=False, nonecheck=False, embedsignature=False
"""Names, scopes and proofs in Cython 3, the compiled rival the benchmark times tarv against.

It is written the way a performance-minded user would write it instead of adopting a native
module: final extension types with freelists, a name being a small token object that holds its
scope, proofs holding tokens (never the named values), identity tests only, and the same order
of checks, exception types and messages as ``tarv._tarv`` on every path the benchmark times.
Like ``pure.py`` it leaves alone what the benchmark cannot see: argument-binding errors carry
the interpreter's wording, and every name made by ``name()`` shares one scope that nothing
closes (no operation can close the fresh scope the module would make, so the two cannot be
told apart).
"""

cimport cython
from cpython.ref cimport Py_INCREF
from cpython.tuple cimport PyTuple_New, PyTuple_SET_ITEM

import types

cdef extern from "Python.h":
    bint PyUnicode_IS_ASCII(object)
    Py_ssize_t PyUnicode_GET_LENGTH(object)
    const unsigned char *PyUnicode_1BYTE_DATA(object)

cdef enum:
    MAX_SUBJECTS = 64
    MAX_KIND_LEN = 128

cdef str _INVALID_KIND = "Proof kind must be a nonempty ASCII identifier of at most 128 bytes"
cdef str _TOO_MANY = "A proof supports at most 64 subjects"
cdef str _OUT_OF_SCOPE = "Named values are outside their active scope"
cdef str _WRONG_AUTHORITY = "Proof was not issued by the required authority"
cdef str _MISMATCH = "Proof does not match the exact ordered named arguments"
cdef str _ENTERED_TWICE = "A names scope can only be entered once"

INTERFACE_VERSION = 1


class AuthorizationError(PermissionError):
    pass


# Raised from C without a module-dictionary lookup.
cdef object _AuthorizationError = AuthorizationError
_generic_alias = classmethod(types.GenericAlias)


cdef object _type_mismatch(object obj, str expected):
    if obj is None:
        return TypeError(f"'None' is not an instance of '{expected}'")
    return TypeError(f"'{type(obj).__qualname__}' object is not an instance of '{expected}'")


cdef object _with_note(object error, str argument):
    error.add_note(f"while processing '{argument}'")
    return error


# A scope and a token hold no objects that could lead back to them: no collector support.
@cython.final
@cython.no_gc
@cython.freelist(64)
cdef class _Scope:
    cdef bint closed


@cython.final
@cython.no_gc
@cython.freelist(256)
cdef class _Token:
    """A name's identity (the object itself) and the scope that governs it."""

    cdef _Scope scope


cdef _Scope _FOREVER = _Scope.__new__(_Scope)


@cython.final
@cython.freelist(256)
cdef class Named:
    cdef object _value
    cdef _Token _name

    @property
    def value(self):
        if self._name.scope.closed:
            raise _AuthorizationError(_OUT_OF_SCOPE)
        return self._value

    def __repr__(self):
        return "Named(<opaque>)"

    __class_getitem__ = _generic_alias


cdef inline Named _make_named(object value, _Scope scope):
    cdef _Token token = _Token.__new__(_Token)
    token.scope = scope
    cdef Named named = Named.__new__(Named)
    named._value = value
    named._name = token
    return named


def name(value):
    return _make_named(value, _FOREVER)


@cython.final
@cython.freelist(64)
cdef class Names:
    cdef _Scope _scope
    cdef tuple _values
    cdef bint _entered

    def __enter__(self):
        if self._entered:
            raise ValueError(_ENTERED_TWICE)
        self._entered = True
        cdef _Scope scope = self._scope
        if scope.closed:
            raise _AuthorizationError(_OUT_OF_SCOPE)
        cdef tuple values = self._values
        cdef Py_ssize_t i, count = len(values)
        cdef tuple made = PyTuple_New(count)
        cdef object named
        for i in range(count):
            # Making a Named can run a finalizer, which may close the scope meanwhile.
            if scope.closed:
                raise _AuthorizationError(_OUT_OF_SCOPE)
            named = _make_named(<object>values[i], scope)
            Py_INCREF(named)
            PyTuple_SET_ITEM(made, i, named)
        return made

    def __exit__(self, _exc_type, _exc_value, _traceback):
        self._scope.closed = True
        return False

    __class_getitem__ = _generic_alias


def names(*values):
    if len(values) > MAX_SUBJECTS:
        raise ValueError(_TOO_MANY)
    cdef Names scope = Names.__new__(Names)
    scope._scope = _Scope.__new__(_Scope)
    scope._values = values
    return scope


@cython.final
@cython.no_gc
@cython.freelist(16)
cdef class _Authority:
    cdef str text


@cython.final
@cython.freelist(256)
cdef class Proof:
    cdef _Authority _authority
    cdef tuple _subjects
    cdef object _evidence

    @property
    def kind(self):
        return self._authority.text

    @property
    def evidence(self):
        return self._evidence

    def __repr__(self):
        return f"Proof({self._authority.text})"

    __class_getitem__ = _generic_alias


@cython.final
@cython.no_gc
@cython.freelist(64)
cdef class ProofKind:
    cdef _Authority _authority

    @property
    def kind(self):
        return self._authority.text

    def require(self, proof, *about):
        if type(proof) is not Proof:
            raise _with_note(_type_mismatch(proof, "Proof"), "proof")
        cdef Py_ssize_t i, count = len(about)
        if count > MAX_SUBJECTS:
            raise _AuthorizationError(_TOO_MANY)
        cdef object subject
        for i in range(count):
            subject = <object>about[i]
            if type(subject) is not Named:
                raise _type_mismatch(subject, "Named")
        cdef Proof checked = <Proof>proof
        if checked._authority is not self._authority:
            raise _AuthorizationError(_WRONG_AUTHORITY)
        for i in range(count):
            if (<Named>about[i])._name.scope.closed:
                raise _AuthorizationError(_OUT_OF_SCOPE)
        cdef tuple issued = checked._subjects
        cdef Py_ssize_t held = len(issued)
        for i in range(held):
            if (<_Token>issued[i]).scope.closed:
                raise _AuthorizationError(_OUT_OF_SCOPE)
        if held != count:
            raise _AuthorizationError(_MISMATCH)
        for i in range(count):
            if <object>issued[i] is not (<Named>about[i])._name:
                raise _AuthorizationError(_MISMATCH)

    __class_getitem__ = _generic_alias


@cython.final
@cython.no_gc
@cython.freelist(16)
cdef class Prover:
    cdef _Authority _authority

    @property
    def kind(self):
        cdef ProofKind kind = ProofKind.__new__(ProofKind)
        kind._authority = self._authority
        return kind

    def prove(self, *about, evidence=None):
        cdef Py_ssize_t i, count = len(about)
        if count > MAX_SUBJECTS:
            raise _AuthorizationError(_TOO_MANY)
        cdef object subject
        for i in range(count):
            subject = <object>about[i]
            if type(subject) is not Named:
                raise _type_mismatch(subject, "Named")
        for i in range(count):
            if (<Named>about[i])._name.scope.closed:
                raise _AuthorizationError(_OUT_OF_SCOPE)
        cdef tuple subjects = PyTuple_New(count)
        cdef object token
        for i in range(count):
            token = (<Named>about[i])._name
            Py_INCREF(token)
            PyTuple_SET_ITEM(subjects, i, token)
        cdef Proof proof = Proof.__new__(Proof)
        proof._authority = self._authority
        proof._subjects = subjects
        proof._evidence = evidence
        return proof

    __class_getitem__ = _generic_alias


cdef inline bint _is_kind_text(str kind):
    """A nonempty ASCII identifier of at most MAX_KIND_LEN bytes (the text is ASCII)."""
    cdef Py_ssize_t i, length = PyUnicode_GET_LENGTH(kind)
    if length == 0 or length > MAX_KIND_LEN:
        return False
    cdef const unsigned char *text = PyUnicode_1BYTE_DATA(kind)
    cdef unsigned char c
    for i in range(length):
        c = text[i]
        if c == b'_' or (b'a' <= c <= b'z') or (b'A' <= c <= b'Z'):
            continue
        if i == 0 or not (b'0' <= c <= b'9'):
            return False
    return True


def define_proof(kind, *, tag=None):
    if not isinstance(kind, str):
        raise _with_note(_type_mismatch(kind, "str"), "kind")
    if not PyUnicode_IS_ASCII(kind):
        # Only a non-ASCII text can fail to encode; every such text is refused anyway.
        try:
            kind.encode("utf-8")
        except UnicodeEncodeError as error:
            error.add_note("while processing 'kind'")
            raise
        raise ValueError(_INVALID_KIND)
    cdef str text = kind if type(kind) is str else str.__str__(kind)
    if not _is_kind_text(text):
        raise ValueError(_INVALID_KIND)
    cdef _Authority authority = _Authority.__new__(_Authority)
    authority.text = text
    cdef Prover prover = Prover.__new__(Prover)
    prover._authority = authority
    return prover


