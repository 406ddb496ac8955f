"""Merge sorted sequences, trusting a `Sorted` proof instead of re-checking the order.

`merge` runs in linear time because it never verifies the order of its inputs itself: it
requires, for each input, a proof issued by the one authority that checks the order. The
issuing side of that authority stays private to this module; callers get proofs only from
`check_sorted`, and `merge` holds only the checking side.
"""

from collections.abc import Callable

from tarv import AuthorizationError, Named, Proof, ProofKind, define_proof, name, names


class Sorted:
    """Type-level tag of proofs that a sequence is in ascending order."""


_SORTED_PROVER = define_proof("Sorted", tag=Sorted)
SORTED: ProofKind[Sorted] = _SORTED_PROVER.kind


def check_sorted(seq: Named[tuple[int, ...]]) -> Proof[Sorted]:
    """Check the order once and issue a proof about that very named sequence."""
    items = seq.value
    for position in range(1, len(items)):
        if items[position - 1] > items[position]:
            raise ValueError(f"not sorted at position {position}")
    return _SORTED_PROVER.prove(seq, evidence=len(items))


def merge(
    left: Named[tuple[int, ...]],
    left_sorted: Proof[Sorted],
    right: Named[tuple[int, ...]],
    right_sorted: Proof[Sorted],
) -> tuple[int, ...]:
    """Merge two sorted sequences; each proof must be about exactly its own sequence."""
    SORTED.require(left_sorted, left)
    SORTED.require(right_sorted, right)
    a, b = left.value, right.value
    merged: list[int] = []
    i = j = 0
    while i < len(a) and j < len(b):
        if b[j] < a[i]:
            merged.append(b[j])
            j += 1
        else:
            merged.append(a[i])
            i += 1
    merged.extend(a[i:])
    merged.extend(b[j:])
    return tuple(merged)


def attempt(label: str, action: Callable[[], object]) -> None:
    """Run a call that must be refused, and print the refusal."""
    try:
        action()
    except AuthorizationError as refusal:
        print(f"{label}: refused: {refusal}")
    else:
        raise SystemExit(f"{label}: was accepted")


def main() -> None:
    evens = name((0, 2, 4, 8))
    odds = name((1, 3, 5, 7, 9))
    evens_sorted = check_sorted(evens)
    odds_sorted = check_sorted(odds)
    print("merged:", merge(evens, evens_sorted, odds, odds_sorted))
    print("evidence:", evens_sorted.evidence, odds_sorted.evidence)

    try:
        check_sorted(name((3, 1, 2)))
    except ValueError as error:
        print("unsorted input:", error)

    # A proof about `evens` says nothing about `odds`, and the same tuple under a new name is
    # a different name.
    attempt("swapped proofs", lambda: merge(evens, odds_sorted, odds, evens_sorted))
    attempt("renamed value", lambda: merge(name(evens.value), evens_sorted, odds, odds_sorted))

    # An authority with the same kind text is still a different authority.
    impostor = define_proof("Sorted", tag=Sorted)
    forged = impostor.prove(odds)
    attempt("impostor authority", lambda: merge(evens, evens_sorted, odds, forged))

    # Within a names scope the proofs last only as long as the scope.
    with names((10, 20), (15, 25)) as (tens, fives):
        tens_sorted, fives_sorted = check_sorted(tens), check_sorted(fives)
        print("merged in scope:", merge(tens, tens_sorted, fives, fives_sorted))
    attempt("after the scope", lambda: merge(tens, tens_sorted, fives, fives_sorted))


if __name__ == "__main__":
    main()
