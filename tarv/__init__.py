"""tarv: unforgeable names for values, scopes that retire them, and proofs checked by identity."""

from tarv import _tarv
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

__version__ = "0.1.0"

__all__ = list(_tarv.__all__)
