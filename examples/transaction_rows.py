"""Row handles that a transaction retires when it ends.

A transaction names its working copies of the rows in one names scope and issues, from the
database's own lock authority, a lock proof for each row. Writes require the lock proof of
exactly the row they touch. When the transaction ends, by commit or by rollback, the scope
closes: handles and lock proofs that escaped the transaction stop working all at once.
"""

from collections.abc import Callable, Generator
from contextlib import contextmanager
from dataclasses import dataclass

from tarv import AuthorizationError, Named, Proof, ProofKind, define_proof, names


@dataclass
class Row:
    key: str
    cents: int


class Locked:
    """Type-level tag of proofs that a row is locked by the current transaction."""


@dataclass(frozen=True)
class Transaction:
    rows: dict[str, Named[Row]]
    locks: dict[str, Proof[Locked]]


class Database:
    def __init__(self, balances: dict[str, int]) -> None:
        self._rows = {key: Row(key, cents) for key, cents in balances.items()}
        self._lock_authority = define_proof("RowLock", tag=Locked)
        self.locked: ProofKind[Locked] = self._lock_authority.kind

    def balances(self) -> dict[str, int]:
        return {key: row.cents for key, row in self._rows.items()}

    @contextmanager
    def transaction(self, *keys: str) -> Generator[Transaction, None, None]:
        """Lock `keys` for the block; commit on success, discard the copies on an exception."""
        working = [Row(key, self._rows[key].cents) for key in keys]
        with names(*working) as handles:
            rows = dict(zip(keys, handles, strict=True))
            locks = {key: self._lock_authority.prove(handle) for key, handle in rows.items()}
            yield Transaction(rows, locks)
            for row in working:
                self._rows[row.key] = row


def deposit(db: Database, row: Named[Row], lock: Proof[Locked], cents: int) -> None:
    """Change a balance; only the holder of that row's lock may."""
    db.locked.require(lock, row)
    if row.value.cents + cents < 0:
        raise ValueError(f"{row.value.key} would be overdrawn")
    row.value.cents += cents


def attempt(label: str, action: Callable[[], object]) -> None:
    """Run a call that must be refused, and print the refusal."""
    try:
        action()
    except AuthorizationError as refusal:
        print(f"{label}: refused: {refusal}")
    else:
        raise SystemExit(f"{label}: was accepted")


def main() -> None:
    db = Database({"alice": 500, "bob": 100})

    with db.transaction("alice", "bob") as txn:
        alice, bob = txn.rows["alice"], txn.rows["bob"]
        deposit(db, alice, txn.locks["alice"], -200)
        deposit(db, bob, txn.locks["bob"], +200)
        # The lock on alice's row does not cover bob's.
        attempt("lock of another row", lambda: deposit(db, bob, txn.locks["alice"], 1))
        escaped = txn
    print("after commit:", db.balances())

    # The transaction is over: its handles and locks are retired together.
    attempt("escaped handle", lambda: escaped.rows["alice"].value)
    attempt(
        "escaped lock",
        lambda: deposit(db, escaped.rows["bob"], escaped.locks["bob"], 1_000),
    )

    try:
        with db.transaction("bob") as txn:
            deposit(db, txn.rows["bob"], txn.locks["bob"], -250)
            deposit(db, txn.rows["bob"], txn.locks["bob"], -250)
    except ValueError as error:
        print("rolled back:", error)
    attempt("handle after rollback", lambda: txn.rows["bob"].value)
    print("after rollback:", db.balances())


if __name__ == "__main__":
    main()
