"""tarv: unforgeable names for values, scopes that retire them, and proofs checked by identity."""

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
