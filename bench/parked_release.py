"""Releases on one thread while a greenlet is parked inside a release of its own.

    python bench/parked_release.py [COUNT]

A value's finaliser switches greenlets (as cooperative I/O and locks do) and the greenlet that
released it never resumes. Meanwhile the main greenlet, below the parked frame on the same C
stack, releases COUNT (1,000 by default) names of values, one at a time, and then 100,000 more.
Prints how many of the first COUNT outlived their release (deferred) and how much memory the
100,000 still hold once released, as traced by tracemalloc, next to the same for a plain object
with __slots__. Needs greenlet.
"""

import gc
import sys
import tracemalloc
import weakref

import greenlet

import tarv._tarv as m


class Value:
    __slots__ = ("__weakref__", "payload")

    def __init__(self):
        self.payload = bytearray(1000)


class Box:
    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


class Parks:
    def __del__(self):
        # Resumed only when the interpreter ends and kills the greenlet.
        try:
            greenlet.getcurrent().parent.switch()
        except greenlet.GreenletExit:
            pass


def park():
    holder = m.name(Parks())
    del holder


def below(levels, work):
    """`work()` run `levels` C-level calls deeper on this stack (sorted's key calls back)."""
    result = []
    sorted([0], key=lambda _: result.append(below(levels - 1, work) if levels else work()))
    return result[0]


def deferred(wrap, count):
    def work():
        alive = 0
        for _ in range(count):
            value = Value()
            ref = weakref.ref(value)
            holder = wrap(value)
            del value, holder
            alive += ref() is not None
        return alive

    return below(40, work)


def held(wrap, count):
    def work():
        gc.collect()
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(count):
            holder = wrap(Value())
            del holder
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
        tracemalloc.stop()
        return (after - before) / 2**20

    return below(40, work)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000
    parked = greenlet.greenlet(park)
    parked.switch()
    assert not parked.dead, "the greenlet did not park inside the release"
    print(f"CPython {sys.version.split()[0]}, greenlet {greenlet.__version__}")
    for label, wrap in (("Named", m.name), ("__slots__ object", Box)):
        print(
            f"{label:>16}: {deferred(wrap, count):,} of {count:,} releases deferred;"
            f" 100,000 released hold {held(wrap, 100_000):.1f} MiB"
        )


if __name__ == "__main__":
    main()
