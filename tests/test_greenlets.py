"""Releases on a thread whose stack a coroutine library switches: greenlet, and gevent on top of it.

A finaliser that switches greenlets (as cooperative I/O and locks do) leaves the release that ran
it parked, for as long as nothing switches back. Releases in the other greenlets of the thread run
on their own stacks, whatever addresses those stacks take: each keeps to the bound on its own
stack and releases what it set aside itself, so nothing waits for the parked one. Each test runs
in a child, where a parked greenlet may stay parked until the interpreter ends.
"""

import textwrap

import pytest
from support import output, run_code
from test_classes import DEEP

pytest.importorskip("greenlet")


def address_sanitized() -> bool:
    with open("/proc/self/maps", encoding="utf-8") as maps:
        return "libasan" in maps.read()


# greenlet saves a stack by copying it with memcpy, which AddressSanitizer checks, and the frames
# of a sanitized build hold guard bytes that must not be read.
pytestmark = pytest.mark.skipif(
    address_sanitized(), reason="greenlet copies stacks, guard bytes and all"
)

# A greenlet parked inside the release of `holder()`'s result, started by the main greenlet. The
# other releases run `levels` calls of C deeper than the main greenlet's own, below the parked
# frame on the same C stack (sorted calls its key from C, so each level is a frame of C code).
GREENLETS = (
    DEEP
    + """
import greenlet


class Parks:
    def __del__(self):
        # Resumed when the test switches back, or when the interpreter ends and kills it.
        try:
            greenlet.getcurrent().parent.switch()
        except greenlet.GreenletExit:
            pass


def park(holder):
    def run():
        x = holder()
        del x

    parked = greenlet.greenlet(run)
    parked.switch()
    assert not parked.dead
    return parked


def below(levels, work):
    result = []
    sorted([0], key=lambda _: result.append(below(levels - 1, work) if levels else work()))
    return result[0]


def released_at_once(make, rounds):
    # How many of `rounds` releases left their marker alive once the release had returned.
    late = 0
    for _ in range(rounds):
        x = make()
        del x
        late += markers[-1]() is not None
        markers.clear()
    return late
"""
)

# What the other greenlets release: a lone name, and chains deep enough to be set aside.
RELEASED = {
    "lone Named": "chain(1)",
    "deep chain of names": "chain(20_000)",
    "deep chain of proofs": "chain(20_000, lambda x: prover.prove(evidence=x))",
    "scope of deep chains": "m.names(*(chain(3_000) for _ in range(8)))",
}

# Where they run: the main greenlet below the parked frame, a greenlet started there, and a
# greenlet started by the main one beside the parked greenlet.
WHERE = {
    "main greenlet": "below(40, work)",
    "greenlet started below": "below(40, greenlet.greenlet(work).switch)",
    "greenlet beside": "greenlet.greenlet(lambda: below(40, work)).switch()",
}


@pytest.mark.parametrize("released", RELEASED.values(), ids=RELEASED.keys())
@pytest.mark.parametrize("where", WHERE.values(), ids=WHERE.keys())
def test_releases_beside_a_parked_release_are_not_deferred(released, where):
    source = f"""
        parked = park(lambda: m.name(Parks()))

        def work():
            return released_at_once(lambda: {released}, 50)

        print({where})
        parked.switch()
        print(parked.dead)
        """
    assert output(run_code(GREENLETS + textwrap.dedent(source))) == "0\nTrue\n"


def test_a_parked_release_keeps_what_it_set_aside_until_resumed():
    # The parked greenlet released a chain deep enough to be set aside in part (the list releases
    # its last item first) and parked before its release could release that part. The others
    # release and set aside chains of their own meanwhile, and release none of the parked one's;
    # resumed, the parked release completes its chain.
    source = """
        before = live()
        parked = park(lambda: m.name([Parks(), chain(30_000)]))
        rest = markers[:]
        markers.clear()
        late = below(40, lambda: released_at_once(lambda: chain(20_000), 5))
        waiting = [marker() is not None for marker in rest]
        parked.switch()
        markers[:] = rest
        print(late, waiting, parked.dead, released_all(before))
        """
    assert output(run_code(GREENLETS + textwrap.dedent(source))) == "0 [True] True True\n"


def test_memory_stays_flat_while_a_parked_release_never_resumes():
    # A release deferred to the parked greenlet would be held for good, with its value.
    source = """
        import tracemalloc

        parked = park(lambda: m.name(Parks()))
        ROUNDS = 20

        def rounds():
            traced = []
            tracemalloc.start()
            for _ in range(ROUNDS):
                for _ in range(2_000):
                    x = m.name(bytearray(1000))
                    del x
                x = chain(5_000)
                del x
                markers.clear()
                gc.collect()
                traced.append(tracemalloc.get_traced_memory()[0])
            tracemalloc.stop()
            return traced

        traced = below(40, rounds)
        settled = traced[ROUNDS // 4]
        print(max(traced[ROUNDS // 4 :]) - settled < 64 * 1024, traced)
        """
    result = output(run_code(GREENLETS + textwrap.dedent(source)))
    assert result.startswith("True "), result


@pytest.mark.parametrize("stack_kib", [0, 256], ids=["main thread", "256 KiB thread"])
def test_a_deep_chain_in_a_greenlet_keeps_its_stack_bounded(stack_kib):
    # Released on the greenlet's own stack, beside a parked release, the chain is set aside as it
    # would be with no greenlet: a thread stack this small holds it only with the bound.
    source = f"""
        def work():
            parked = park(lambda: m.name(Parks()))
            before = live()
            late = released_at_once(lambda: chain(300_000), 1)
            return late, released_all(before), parked

        def in_greenlet():
            return greenlet.greenlet(work).switch()

        if {stack_kib}:
            threading.stack_size({stack_kib} * 1024)
            results = []
            thread = threading.Thread(target=lambda: results.append(in_greenlet()))
            thread.start()
            thread.join()
            ((late, released, parked),) = results
        else:
            late, released, parked = in_greenlet()
        print(late, released)
        """
    assert output(run_code(GREENLETS + textwrap.dedent(source))) == "0 True\n"
