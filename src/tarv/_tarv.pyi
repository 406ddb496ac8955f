"""Type information for the native module ``tarv._tarv``.

Named values are generic over the value they hold. The three proof classes carry a phantom
type parameter, the *tag*: ``define_proof("Sorted", tag=Sorted)`` returns a ``Prover[Sorted]``,
whose proofs are ``Proof[Sorted]`` and whose checking side is ``ProofKind[Sorted]``. The tag
exists only for the type checker; at run time authorities are told apart by identity alone.
"""

from types import GenericAlias
from typing import Any, Final, Generic, Literal, TypeVar, final, overload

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
_T_co = TypeVar("_T_co", covariant=True)
_K = TypeVar("_K")

INTERFACE_VERSION: Final = 1

class AuthorizationError(PermissionError):
    """Raised when a name is used outside its scope or a proof does not check out."""

@final
class Named(Generic[_T_co]):
    """One value bound to an unforgeable name."""

    @property
    def value(self) -> _T_co:
        """The named object itself; raises AuthorizationError once the scope has closed."""

    def __class_getitem__(cls, item: Any) -> GenericAlias: ...

@final
class Names(Generic[_T]):
    """A scope that names its values once, on entry, and retires every name on exit."""

    def __enter__(self) -> tuple[Named[_T], ...]: ...
    def __exit__(
        self, _exc_type: object, _exc_value: object, _traceback: object
    ) -> Literal[False]: ...
    def __class_getitem__(cls, item: Any) -> GenericAlias: ...

@final
class Proof(Generic[_K]):
    """A statement by one authority about an exact, ordered list of named values."""

    @property
    def kind(self) -> str: ...
    @property
    def evidence(self) -> object:
        """The object given as ``evidence`` when the proof was issued, or None."""

    def __class_getitem__(cls, item: Any) -> GenericAlias: ...

@final
class ProofKind(Generic[_K]):
    """The checking side of an authority."""

    @property
    def kind(self) -> str: ...
    def require(self, proof: Proof[_K], *about: Named[object]) -> None: ...
    def __class_getitem__(cls, item: Any) -> GenericAlias: ...

@final
class Prover(Generic[_K]):
    """The issuing side of an authority."""

    @property
    def kind(self) -> ProofKind[_K]: ...
    def prove(self, *about: Named[object], evidence: object = None) -> Proof[_K]: ...
    def __class_getitem__(cls, item: Any) -> GenericAlias: ...

def name(value: _T) -> Named[_T]: ...
def names(*values: _T) -> Names[_T]: ...
@overload
def define_proof(kind: str, *, tag: type[_K]) -> Prover[_K]: ...
@overload
def define_proof(kind: str, *, tag: object = None) -> Prover[Any]: ...
