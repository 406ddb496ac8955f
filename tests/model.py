"""An executable model of tarv's behaviour, in plain Python.

The model mirrors what the module does, decision by decision, so that tests can drive the real
module and the model side by side and compare every outcome: the returned values, and for a
refusal the exception class and its exact message. It is deliberately naive: no records, no
reference counts, identity of Python objects standing in for the identity of tokens and
authorities.

Operations raise `Refused` where the module raises. Model objects carry the same class names as
the module's classes, so type-mismatch messages built from `type(obj).__qualname__` read the same
for a model object as for the real one.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

MAX_SUBJECTS = 64
MAX_KIND_LEN = 128

INVALID_KIND = f"Proof kind must be a nonempty ASCII identifier of at most {MAX_KIND_LEN} bytes"
TOO_MANY_SUBJECTS = f"A proof supports at most {MAX_SUBJECTS} subjects"
OUT_OF_SCOPE = "Named values are outside their active scope"
WRONG_AUTHORITY = "Proof was not issued by the required authority"
SUBJECT_MISMATCH = "Proof does not match the exact ordered named arguments"
ENTERED_TWICE = "A names scope can only be entered once"
INTERNAL_FAULT = "The proof engine suffered an internal fault"

NAMED_REPR = "Named(<opaque>)"

_FIRST = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_")
_LATER = _FIRST | frozenset(b"0123456789")


class Refused(Exception):
    """A predicted refusal: the exception class name, its message and its notes."""

    def __init__(
        self,
        exc_name: str,
        message: str,
        notes: Sequence[str] = (),
        exc_args: tuple[Any, ...] | None = None,
    ):
        super().__init__(exc_name, message)
        self.exc_name = exc_name
        self.message = message
        self.notes = list(notes)
        # The predicted exception's args: its message, unless the interpreter's own error
        # (with arguments of its own) is passed on.
        self.exc_args = (message,) if exc_args is None else exc_args

    def __repr__(self) -> str:
        return f"Refused({self.exc_name!r}, {self.message!r}, notes={self.notes!r})"


def type_mismatch(obj: object, expected: str) -> str:
    if obj is None:
        return f"'None' is not an instance of '{expected}'"
    return f"'{type(obj).__qualname__}' object is not an instance of '{expected}'"


def argument_note(argument: str) -> str:
    return f"while processing '{argument}'"


# --- call binding -----------------------------------------------------------------------------


@dataclass(frozen=True)
class CallDescription:
    full_name: str
    positional: tuple[str, ...] = ()
    keyword_only: tuple[str, ...] = ()
    collects: bool = False


NAME = CallDescription("name()", ("value",))
NAMES = CallDescription("names()", collects=True)
DEFINE_PROOF = CallDescription("define_proof()", ("kind",), ("tag",))
PROVE = CallDescription("Prover.prove()", keyword_only=("evidence",), collects=True)
REQUIRE = CallDescription("ProofKind.require()", ("proof",), collects=True)
EXIT = CallDescription("Names.__exit__()", ("_exc_type", "_exc_value", "_traceback"))


def class_getitem(class_name: str) -> CallDescription:
    return CallDescription(f"{class_name}.__class_getitem__()", ("item",))


def _quoted_list(names: Sequence[str]) -> str:
    quoted = [f"'{n}'" for n in names]
    if len(quoted) == 1:
        return quoted[0]
    if len(quoted) == 2:
        return f"{quoted[0]} and {quoted[1]}"
    return ", ".join(quoted[:-1]) + ", and " + quoted[-1]


def _utf8(text: str) -> bytes | None:
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError:
        return None


@dataclass
class Bound:
    slots: dict[str, Any]
    extra: tuple[Any, ...]


def bind(
    desc: CallDescription, args: Sequence[Any], keywords: Sequence[tuple[str, Any]] = ()
) -> Bound:
    """Bind positional arguments and (name, value) keyword pairs, in the caller's order.

    Keywords are a sequence, not a mapping, because a raw vectorcall may repeat a name.
    """
    f = desc.full_name
    p = len(desc.positional)
    n = len(args)
    slots: dict[str, Any] = {}
    for i in range(min(n, p)):
        slots[desc.positional[i]] = args[i]
    extra: tuple[Any, ...] = ()
    if n > p:
        if not desc.collects:
            raise Refused("TypeError", f"{f} takes {p} positional arguments but {n} were given")
        extra = tuple(args[p:])
    for key, value in keywords:
        text = _utf8(key)
        target = None
        if text is not None:
            for candidate in desc.keyword_only + desc.positional:
                if candidate.encode("utf-8") == text:
                    target = candidate
                    break
        if target is None:
            raise Refused("TypeError", f"{f} got an unexpected keyword argument '{key}'")
        if target in slots:
            raise Refused("TypeError", f"{f} got multiple values for argument '{key}'")
        slots[target] = value
    missing = [param for param in desc.positional if param not in slots]
    if missing:
        word = "argument" if len(missing) == 1 else "arguments"
        raise Refused(
            "TypeError",
            f"{f} missing {len(missing)} required positional {word}: {_quoted_list(missing)}",
        )
    return Bound(slots, extra)


# --- the objects --------------------------------------------------------------------------------


class Scope:
    def __init__(self) -> None:
        self.closed = False


class Named:
    """One value bound to a name; the model object's identity is the name's token."""

    def __init__(self, value: Any, scope: Scope):
        self.value_ = value
        self.scope = scope


class Names:
    def __init__(self, values: tuple[Any, ...]):
        self.scope = Scope()
        self.values = values
        self.entered = False


class Authority:
    def __init__(self, kind: str):
        self.kind = kind


class Prover:
    def __init__(self, authority: Authority):
        self.authority = authority


class ProofKind:
    def __init__(self, authority: Authority):
        self.authority = authority


class Proof:
    def __init__(self, authority: Authority, subjects: tuple[Named, ...], evidence: Any):
        self.authority = authority
        self.subjects = subjects
        self.evidence = evidence


# --- names --------------------------------------------------------------------------------------


def name(value: Any) -> Named:
    return Named(value, Scope())


def names(*values: Any) -> Names:
    if len(values) > MAX_SUBJECTS:
        raise Refused("ValueError", TOO_MANY_SUBJECTS)
    return Names(tuple(values))


def enter(scope: Names) -> tuple[Named, ...]:
    if scope.entered:
        raise Refused("ValueError", ENTERED_TWICE)
    scope.entered = True
    if scope.scope.closed:
        raise Refused("AuthorizationError", OUT_OF_SCOPE)
    return tuple(Named(v, scope.scope) for v in scope.values)


def exit_(scope: Names) -> bool:
    scope.scope.closed = True
    return False


def value(named: Named) -> Any:
    if named.scope.closed:
        raise Refused("AuthorizationError", OUT_OF_SCOPE)
    return named.value_


def named_repr(named: Named) -> str:
    return NAMED_REPR


def handles(about: Sequence[Any]) -> list[Named]:
    if len(about) > MAX_SUBJECTS:
        raise Refused("AuthorizationError", TOO_MANY_SUBJECTS)
    subjects = []
    for element in about:
        if not isinstance(element, Named):
            raise Refused("TypeError", type_mismatch(element, "Named"))
        subjects.append(element)
    return subjects


def is_live(named: Named) -> bool:
    return not named.scope.closed


# --- proofs -------------------------------------------------------------------------------------


def kind_text_valid(data: bytes) -> bool:
    if not 1 <= len(data) <= MAX_KIND_LEN:
        return False
    return data[0] in _FIRST and all(b in _LATER for b in data[1:])


def define_proof(kind: Any, tag: Any = None) -> Prover:
    if not isinstance(kind, str):
        raise Refused("TypeError", type_mismatch(kind, "str"), [argument_note("kind")])
    try:
        data = str.encode(kind, "utf-8")
    except UnicodeEncodeError as e:
        raise Refused("UnicodeEncodeError", str(e), [argument_note("kind")], e.args) from None
    if not kind_text_valid(data):
        raise Refused("ValueError", INVALID_KIND)
    return Prover(Authority(data.decode("ascii")))


def prover_kind(prover: Prover) -> ProofKind:
    return ProofKind(prover.authority)


def kind_text(holder: ProofKind | Proof) -> str:
    return holder.authority.kind


def proof_repr(proof: Proof) -> str:
    return f"Proof({proof.authority.kind})"


def prove(prover: Prover, about: Sequence[Any], evidence: Any = None) -> Proof:
    subjects = handles(about)
    for subject in subjects:
        if not is_live(subject):
            raise Refused("AuthorizationError", OUT_OF_SCOPE)
    return Proof(prover.authority, tuple(subjects), evidence)


def require(kind: ProofKind, proof: Any, about: Sequence[Any]) -> None:
    if not isinstance(proof, Proof):
        raise Refused("TypeError", type_mismatch(proof, "Proof"), [argument_note("proof")])
    subjects = handles(about)
    if proof.authority is not kind.authority:
        raise Refused("AuthorizationError", WRONG_AUTHORITY)
    if not all(is_live(s) for s in subjects):
        raise Refused("AuthorizationError", OUT_OF_SCOPE)
    if not all(is_live(s) for s in proof.subjects):
        raise Refused("AuthorizationError", OUT_OF_SCOPE)
    if len(proof.subjects) != len(subjects):
        raise Refused("AuthorizationError", SUBJECT_MISMATCH)
    for ours, theirs in zip(proof.subjects, subjects, strict=True):
        if ours is not theirs:
            raise Refused("AuthorizationError", SUBJECT_MISMATCH)
    return None
