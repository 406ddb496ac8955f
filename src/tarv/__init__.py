"""tarv: unforgeable names for values, scopes that retire them, and proofs checked by identity."""

import copyreg as _copyreg

from tarv._tarv import (
    INTERFACE_VERSION,
    AuthorizationError,
    Named,
    Names,
    Proof,
    ProofKind,
    Prover,
    define_proof,
    name,
    names,
)

# The names below are needed for annotations only, and importing their modules would cost more
# than the rest of the import. The guard's name is private, so that type checkers neither export
# it nor take it for their own `TYPE_CHECKING`: they read the block as code that may run, which is
# all the annotations need.
_TYPE_CHECKING = False
if _TYPE_CHECKING:
    from collections.abc import Callable as _Callable
    from typing import Any as _Any
    from typing import NoReturn as _NoReturn

__version__ = "0.1.0"

# A literal list, equal to the native module's own `__all__`, so that type checkers and linters
# see the re-exports too.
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


# pickle and copy look in copyreg's table before they ask the object, so these rules apply at
# every protocol without adding members to the native classes.


def _refuse_to_pickle(obj: object) -> "_NoReturn":
    # Protocols 2 to 5 refuse on their own, but protocols 0 and 1 would write data that no
    # `loads` can rebuild. This is the interpreter's own refusal, word for word.
    cls = type(obj)
    raise TypeError(f"cannot pickle '{cls.__module__}.{cls.__qualname__}' object")


for _cls in (Named, Names, Proof, ProofKind, Prover):
    _copyreg.pickle(_cls, _refuse_to_pickle)


# Pickles refer to this function by its name: renaming it would make them unloadable.
def _authorization_error(*args: object) -> AuthorizationError:
    return AuthorizationError(*args)


def _reduce_authorization_error(
    error: AuthorizationError,
) -> "tuple[_Callable[..., AuthorizationError], tuple[_Any, ...], _Any]":
    # The exception's own reduction names its class as `_tarv.AuthorizationError`, which no
    # process can import; rebuild it through this package instead. The rest (the arguments and
    # the instance dictionary, which holds `__notes__`) is what the exception itself saves.
    reduced = error.__reduce__()
    # An exception reduces to a tuple, never to a global's name; the test tells type checkers.
    assert isinstance(reduced, tuple)
    return (_authorization_error, reduced[1], reduced[2] if len(reduced) > 2 else None)


_copyreg.pickle(AuthorizationError, _reduce_authorization_error)
del _cls, _TYPE_CHECKING
