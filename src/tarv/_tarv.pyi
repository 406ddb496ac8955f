"""Type information for the native module ``tarv._tarv``.

Named values are generic over the value they hold, and a names scope over what entering it
returns: ``names("user-7", 42)`` is a ``Names[tuple[Named[str], Named[int]]]``, typed per position
for up to eight values (past that, every name gets the one type all the values share).

The three proof classes carry a phantom type parameter, the *tag*:
``define_proof("Sorted", tag=Sorted)`` returns a ``Prover[Sorted]``, whose proofs are
``Proof[Sorted]`` and whose checking side is ``ProofKind[Sorted]``. The tag exists only for the
type checker; at run time authorities are told apart by identity alone.

Every callable raises TypeError when its call cannot be bound, with messages in the form of
CPython's own; a callable that takes one positional argument says "takes 1 positional arguments".
"""

from types import GenericAlias
from typing import Any, Final, Generic, Literal, Never, Self, TypeVar, final, overload

__all__ = [
    "INTERFACE_VERSION",
    "AuthorizationError",
    "Named",
    "Names",
    "Proof",
    "ProofKind",
    "Prover",
    "name",
    "names",
    "define_proof",
]

_T = TypeVar("_T")
_T1 = TypeVar("_T1")
_T2 = TypeVar("_T2")
_T3 = TypeVar("_T3")
_T4 = TypeVar("_T4")
_T5 = TypeVar("_T5")
_T6 = TypeVar("_T6")
_T7 = TypeVar("_T7")
_T8 = TypeVar("_T8")
_T_co = TypeVar("_T_co", covariant=True)
_K = TypeVar("_K")

INTERFACE_VERSION: Final = 1
"""The version of this interface, 1; it changes when the interface changes incompatibly."""

class AuthorizationError(PermissionError):
    """A refusal: a name used outside its scope, too many subjects, or a proof that does not check.

    ``str(error)`` and ``args[0]`` are the message: "Named values are outside their active
    scope", "A proof supports at most 64 subjects", "Proof was not issued by the required
    authority" or "Proof does not match the exact ordered named arguments". A subclass of
    PermissionError, so ``except PermissionError`` catches it.
    """

@final
class Named(Generic[_T_co]):
    """One value bound to a fresh, unforgeable name; made by ``name()`` or a names scope.

    Compared and hashed by identity; its repr is always ``Named(<opaque>)``. Cannot be made
    directly, subclassed, changed, copied or pickled.
    """

    def __new__(cls, _: Never, /) -> Self:
        """Not callable (TypeError): instances come only from ``name()`` or a names scope."""

    @property
    def value(self) -> _T_co:
        """The named object itself, not a copy.

        Raises AuthorizationError("Named values are outside their active scope") on every read
        once the names scope that made it has been exited.
        """

    def __class_getitem__(cls, item: Any) -> GenericAlias:
        """``Named[T]`` for annotations: returns ``types.GenericAlias(Named, item)``."""

# What entering a names scope returns: a tuple of Named, one per value.
_Entered_co = TypeVar("_Entered_co", bound=tuple[Named[object], ...], covariant=True)

@final
class Names(Generic[_Entered_co]):
    """A names scope, made by ``names()``: names its values once, on entry, and retires every
    one of those names at once, on exit. Use it in a ``with`` statement.

    Its type parameter is the tuple that entering it returns: ``names("user-7", 42)`` is a
    ``Names[tuple[Named[str], Named[int]]]``.
    """

    def __new__(cls, _: Never, /) -> Self:
        """Not callable (TypeError): instances come only from ``names()``."""

    def __enter__(self) -> _Entered_co:
        """Enter the scope; returns one new ``Named`` per value, in order (``()`` for none).

        Raises ValueError("A names scope can only be entered once") on any call after the first
        (tested first), and AuthorizationError("Named values are outside their active scope")
        if ``__exit__`` closed the scope before it was entered.
        """

    def __exit__(self, _exc_type: object, _exc_value: object, _traceback: object) -> Literal[False]:
        """Close the scope for good: every ``Named`` it gave goes out of scope.

        Works whether or not the scope was entered and any number of times; the three
        arguments are required and ignored. Returns False, so an exception propagates.
        """

    def __class_getitem__(cls, item: Any) -> GenericAlias:
        """``Names[E]`` for annotations: returns ``types.GenericAlias(Names, item)``."""

@final
class Proof(Generic[_K]):
    """A statement by one authority about an exact, ordered list of named values.

    Issued by ``Prover.prove()``, checked by ``ProofKind.require()``; never used up, and valid
    after its prover and its named values are dropped, as long as their scopes are open. Its
    repr is ``Proof(<kind>)``.
    """

    def __new__(cls, _: Never, /) -> Self:
        """Not callable (TypeError): instances come only from ``Prover.prove()``."""

    @property
    def kind(self) -> str:
        """The kind text of the authority that issued the proof."""

    @property
    def evidence(self) -> object:
        """The very object given as ``evidence`` when the proof was issued, or None."""

    def __class_getitem__(cls, item: Any) -> GenericAlias:
        """``Proof[K]`` for annotations: returns ``types.GenericAlias(Proof, item)``."""

@final
class ProofKind(Generic[_K]):
    """The checking side of an authority, from ``Prover.kind``: can check proofs, not issue
    them."""

    def __new__(cls, _: Never, /) -> Self:
        """Not callable (TypeError): instances come only from ``Prover.kind``."""

    @property
    def kind(self) -> str:
        """The authority's kind text, a label for people; never compared."""

    def require(self, proof: Proof[_K], *about: Named[object]) -> None:
        """Check that ``proof`` was issued by this authority about exactly ``about``, in order.

        Returns None when it was and every one of those names is in scope. Raises, the first
        rule that applies deciding:

        - TypeError if ``proof`` is not a Proof (with the note "while processing 'proof'");
        - AuthorizationError("A proof supports at most 64 subjects") for more than 64 values;
        - TypeError for the first value of ``about`` that is not a Named;
        - AuthorizationError("Proof was not issued by the required authority") for a proof of
          another authority, even one with the same kind text;
        - AuthorizationError("Named values are outside their active scope") if a name in
          ``about`` or in the proof is out of scope;
        - AuthorizationError("Proof does not match the exact ordered named arguments") if the
          names differ in number or at some position.
        """

    def __class_getitem__(cls, item: Any) -> GenericAlias:
        """``ProofKind[K]`` for annotations: returns ``types.GenericAlias(ProofKind, item)``."""

@final
class Prover(Generic[_K]):
    """The issuing side of an authority, made by ``define_proof()``: keep it private to the code
    that performs the check."""

    def __new__(cls, _: Never, /) -> Self:
        """Not callable (TypeError): instances come only from ``define_proof()``."""

    @property
    def kind(self) -> ProofKind[_K]:
        """A new ProofKind of the same authority, on every read; hand this out to checkers."""

    def prove(self, *about: Named[object], evidence: object = None) -> Proof[_K]:
        """Issue a proof about the named values ``about`` (none to 64), in order.

        ``evidence`` (keyword only) is stored with the proof and never looked at. Raises
        AuthorizationError("A proof supports at most 64 subjects") for more than 64 values,
        then TypeError for the first value that is not a Named, then AuthorizationError("Named
        values are outside their active scope") for the first one whose scope is closed.
        """

    def __class_getitem__(cls, item: Any) -> GenericAlias:
        """``Prover[K]`` for annotations: returns ``types.GenericAlias(Prover, item)``."""

def name(value: _T) -> Named[_T]:
    """Bind ``value`` (any object) to a fresh name in a scope that never closes."""

@overload
def names() -> Names[tuple[()]]:
    """Make an empty names scope; entering it returns ``()``."""

@overload
def names(value1: _T1, /) -> Names[tuple[Named[_T1]]]:
    """A names scope over these values; entering it gives one ``Named`` per value, in order."""

@overload
def names(value1: _T1, value2: _T2, /) -> Names[tuple[Named[_T1], Named[_T2]]]:
    """A names scope over these values; entering it gives one ``Named`` per value, in order."""

@overload
def names(
    value1: _T1, value2: _T2, value3: _T3, /
) -> Names[tuple[Named[_T1], Named[_T2], Named[_T3]]]:
    """A names scope over these values; entering it gives one ``Named`` per value, in order."""

@overload
def names(
    value1: _T1, value2: _T2, value3: _T3, value4: _T4, /
) -> Names[tuple[Named[_T1], Named[_T2], Named[_T3], Named[_T4]]]:
    """A names scope over these values; entering it gives one ``Named`` per value, in order."""

@overload
def names(
    value1: _T1, value2: _T2, value3: _T3, value4: _T4, value5: _T5, /
) -> Names[tuple[Named[_T1], Named[_T2], Named[_T3], Named[_T4], Named[_T5]]]:
    """A names scope over these values; entering it gives one ``Named`` per value, in order."""

@overload
def names(
    value1: _T1, value2: _T2, value3: _T3, value4: _T4, value5: _T5, value6: _T6, /
) -> Names[tuple[Named[_T1], Named[_T2], Named[_T3], Named[_T4], Named[_T5], Named[_T6]]]:
    """A names scope over these values; entering it gives one ``Named`` per value, in order."""

@overload
def names(
    value1: _T1, value2: _T2, value3: _T3, value4: _T4, value5: _T5, value6: _T6, value7: _T7, /
) -> Names[
    tuple[Named[_T1], Named[_T2], Named[_T3], Named[_T4], Named[_T5], Named[_T6], Named[_T7]]
]:
    """A names scope over these values; entering it gives one ``Named`` per value, in order."""

@overload
def names(
    value1: _T1,
    value2: _T2,
    value3: _T3,
    value4: _T4,
    value5: _T5,
    value6: _T6,
    value7: _T7,
    value8: _T8,
    /,
) -> Names[
    tuple[
        Named[_T1],
        Named[_T2],
        Named[_T3],
        Named[_T4],
        Named[_T5],
        Named[_T6],
        Named[_T7],
        Named[_T8],
    ]
]:
    """A names scope over these values; entering it gives one ``Named`` per value, in order."""

@overload
def names(*values: _T) -> Names[tuple[Named[_T], ...]]:
    """Make a names scope over ``values`` (up to 64), in order; nothing is named until entry.

    Raises ValueError("A proof supports at most 64 subjects") for 65 or more values.
    """

@overload
def define_proof(kind: str, *, tag: type[_K]) -> Prover[_K]:
    """Create a new authority and return its issuing side, typed by ``tag``.

    ``kind`` is a label: 1 to 128 ASCII letters, digits and underscores, not beginning with a
    digit. ``tag`` (keyword only) is a class that only the type checker sees: with
    ``tag=Sorted`` the result is a ``Prover[Sorted]``. Raises TypeError if ``kind`` is not a
    str and ValueError("Proof kind must be a nonempty ASCII identifier of at most 128 bytes")
    if it breaks that rule.
    """

@overload
def define_proof(kind: str, *, tag: None = None) -> Prover[Any]:
    """Create a new authority and return its issuing side, untagged: a ``Prover[Any]``.

    Raises TypeError if ``kind`` is not a str and ValueError("Proof kind must be a nonempty
    ASCII identifier of at most 128 bytes") if it is not 1 to 128 ASCII letters, digits and
    underscores beginning with a letter or underscore.
    """
