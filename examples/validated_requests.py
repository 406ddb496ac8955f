"""Request handlers that act only on input vouched for by the validation authority.

The validation layer owns the issuing side of the `ValidatedTransfer` authority; the handlers
hold only its checking side. A handler therefore cannot be reached with unchecked input, with
the proof of another request, or with a proof from an authority that merely shares the name.
Each request is named inside its own scope, so nothing from it can be replayed afterwards.
"""

from collections.abc import Callable, Mapping
from dataclasses import dataclass

from tarv import AuthorizationError, Named, Proof, ProofKind, define_proof, names


@dataclass(frozen=True)
class Transfer:
    source: str
    target: str
    cents: int


class Validated:
    """Type-level tag of proofs that a transfer request passed validation."""


ACCOUNTS = {"alice": 10_000, "bob": 2_500}

_VALIDATOR = define_proof("ValidatedTransfer", tag=Validated)
VALIDATED: ProofKind[Validated] = _VALIDATOR.kind


def parse(raw: Mapping[str, object]) -> Transfer:
    source, target, cents = raw.get("from"), raw.get("to"), raw.get("cents")
    if not isinstance(source, str) or not isinstance(target, str) or type(cents) is not int:
        raise ValueError("malformed transfer")
    return Transfer(source, target, cents)


def validate(request: Named[Transfer]) -> Proof[Validated]:
    """The only place where transfers are checked, and the only holder of the prover."""
    transfer = request.value
    if transfer.source not in ACCOUNTS or transfer.target not in ACCOUNTS:
        raise ValueError("unknown account")
    if transfer.source == transfer.target or transfer.cents <= 0:
        raise ValueError("pointless transfer")
    if ACCOUNTS[transfer.source] < transfer.cents:
        raise ValueError("insufficient funds")
    return _VALIDATOR.prove(request, evidence="validate")


def handle_transfer(request: Named[Transfer], proof: Proof[Validated]) -> str:
    VALIDATED.require(proof, request)
    transfer = request.value
    ACCOUNTS[transfer.source] -= transfer.cents
    ACCOUNTS[transfer.target] += transfer.cents
    return f"moved {transfer.cents} from {transfer.source} to {transfer.target}"


# What one served request leaves behind, kept here only to show that it is useless later.
leftovers: list[tuple[Named[Transfer], Proof[Validated]]] = []


def serve(raw: Mapping[str, object]) -> str:
    """Handle one request inside a scope that retires its name when the request is done."""
    with names(parse(raw)) as (request,):
        try:
            proof = validate(request)
        except ValueError as error:
            return f"400 {error}"
        leftovers.append((request, proof))
        return "200 " + handle_transfer(request, proof)


def attempt(label: str, action: Callable[[], object]) -> None:
    """Run a call that must be refused, and print the refusal."""
    try:
        action()
    except AuthorizationError as refusal:
        print(f"{label}: refused: {refusal}")
    else:
        raise SystemExit(f"{label}: was accepted")


def main() -> None:
    print(serve({"from": "alice", "to": "bob", "cents": 1_200}))
    print(serve({"from": "bob", "to": "mallory", "cents": 5}))
    print(serve({"from": "bob", "to": "alice", "cents": 99_999}))

    with names(Transfer("alice", "bob", 100), Transfer("bob", "alice", 100)) as (first, second):
        first_ok = validate(first)
        # A valid proof about one request does not cover another one.
        attempt("proof of another request", lambda: handle_transfer(second, first_ok))
        # Anyone can define an authority called ValidatedTransfer; it is not the validator.
        rogue = define_proof("ValidatedTransfer", tag=Validated)
        attempt("rogue authority", lambda: handle_transfer(second, rogue.prove(second)))
        print("handlers can issue proofs:", hasattr(VALIDATED, "prove"))

    # The first request has ended: its name and proof are retired with its scope.
    old_request, old_proof = leftovers[0]
    attempt("replayed request", lambda: handle_transfer(old_request, old_proof))
    attempt("reading a retired request", lambda: old_request.value)
    print("balances:", ACCOUNTS)


if __name__ == "__main__":
    main()
