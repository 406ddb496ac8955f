// Bounding the stack that nested releases take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boundary/core/python.hpp"

namespace tarv::boundary {

// Releases an instance whose count has reached zero. Such an object is neither owned nor borrowed
// any more: it travels as the interpreter hands it to the deallocation slot.
using ReleaseFunction = void (*)(PyObject*);

// The most stack, in bytes, that releases nested inside the outermost one on a thread may take
// before further ones are set aside. Counted in bytes rather than levels because a level costs
// very different amounts in different builds: a few hundred bytes optimised, several kilobytes
// unoptimised or sanitised. This much leaves a 64 KiB thread stack room for what ran before the
// outermost release and for a Python finaliser run at the deepest level, in every build.
inline constexpr std::uintptr_t RELEASE_STACK_BYTES = std::uintptr_t{8} * 1024;

// The frame address of the outermost release running on this thread, or 0 when none is.
extern __thread std::uintptr_t g_release_start __attribute__((tls_model("initial-exec")));
// The instances set aside on this thread, last first, linked through their own count fields (see
// set_aside). A plain pointer, so the thread variable needs no destructor and the common path
// tests one load.
extern __thread PyObject* g_set_aside __attribute__((tls_model("initial-exec")));

// Sets `object` aside for the outermost release. Needs no memory, so the bound holds when none is
// left: the object is dead (its count is zero and the collector no longer tracks it), so nothing
// reads its count field, which carries the link to the next object set aside until the object is
// released. Its type, which its release still needs, stays in place and leads to its release:
// the object goes back through its type's deallocation slot.
void set_aside(PyObject* object) noexcept;
// Releases what was set aside, from the outermost release.
void release_set_aside();

// Releasing an instance releases what it holds, which can be another instance of the module's
// classes, and so on: a chain of a million named values, each the value of the next, would take a
// million nested frames and overflow the stack. Once the nested releases on one thread have taken
// RELEASE_STACK_BYTES of stack below the outermost one, an instance is set aside and released by
// the outermost release once its own work is done, so the stack stays bounded. Only releases that
// deep change order. The common case, shallow and with nothing set aside, is decided inline.
//
// Called only from the deallocation slot of `object`'s type, which passes the same `release` for
// every instance: an instance set aside comes back through that slot, from the outermost release
// where the stack is shallow, and is released with `release` then.
inline void release_bounded(PyObject* object, ReleaseFunction release) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t start = g_release_start;
  if (TARV_LIKELY(start == 0)) {
    g_release_start = here;
    struct Leave {
      ~Leave() { g_release_start = 0; }
    } leave;
    release(object);
    if (TARV_UNLIKELY(g_set_aside != nullptr)) release_set_aside();
    return;
  }
  // The stack grows down on every target the module is built for. A release above the start runs
  // on some other stack (a coroutine library's) and is not measured against this one.
  if (TARV_UNLIKELY(here + RELEASE_STACK_BYTES < start)) {
    set_aside(object);
    return;
  }
  release(object);
}

}  // namespace tarv::boundary
