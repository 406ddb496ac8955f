// Bounding the stack that nested releases take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boundary/core/python.hpp"

namespace tarv::boundary {

// Releases an instance whose count has reached zero. Such an object is neither owned nor borrowed
// any more: it travels as the interpreter hands it to the deallocation slot.
using ReleaseFunction = void (*)(PyObject*);

// The most stack, in bytes, that releases nested inside the outermost one on a stack may take
// before further ones are set aside. Counted in bytes rather than levels because a level costs
// very different amounts in different builds: a few hundred bytes optimised, several kilobytes
// unoptimised or sanitised. This much leaves a 64 KiB thread stack room for what ran before the
// outermost release and for a Python finaliser run at the deepest level, in every build. A release
// is taken as nested in the innermost one running on its thread only when it runs less than this
// much below it, and above it is never nested in it.
inline constexpr std::uintptr_t RELEASE_STACK_BYTES = std::uintptr_t{8} * 1024;

// The releases running on this thread, as far as it can tell: the frame addresses of the
// outermost release of the current nest (0 when none runs), which also tells that nest from
// another, and of the innermost release running in it. Then the instances set aside, last first,
// linked through their own count fields (see set_aside), and how many outermost releases have
// ended while another nest was current. One plain struct, so the thread variable needs no
// destructor and the common path tests one load.
struct ReleaseState {
  std::uintptr_t start;
  std::uintptr_t inner;
  PyObject* set_aside;
  std::uintptr_t disorder;
};
extern __thread ReleaseState g_release __attribute__((tls_model("initial-exec")));

// Sets `object` aside for the outermost release. Needs no memory, so the bound holds when none is
// left: the object is dead (its count is zero and the collector no longer tracks it), so nothing
// reads its count field, which carries the link to the next object set aside until the object is
// released. Its type, which its release still needs, stays in place and leads to its release:
// the object goes back through its type's deallocation slot.
void set_aside(PyObject* object) noexcept;
// Releases what was set aside, from an outermost release, until the next object to release is
// `until` (null for all of it).
void release_set_aside(PyObject* until);
// Releases `object` while a release runs on the thread (see release_bounded).
void release_nested(PyObject* object, ReleaseFunction release);

// Releasing an instance releases what it holds, which can be another instance of the module's
// classes, and so on: a chain of a million named values, each the value of the next, would take a
// million nested frames and overflow the stack. Once the nested releases on one stack have taken
// RELEASE_STACK_BYTES of stack below the outermost one, an instance is set aside and released by
// that outermost release once its own work is done, so the stack stays bounded. Only releases that
// deep change order. The common case, with no release running on the thread, is decided inline.
//
// A coroutine library may switch stacks on one thread inside a release (a finaliser switches to
// another greenlet, as cooperative I/O and locks do) and leave that release parked for as long as
// it likes, while releases run on the other stacks at any address. Such a release is not nested
// in the parked one: it runs above the innermost release running there, or further below it than
// one release nests in another, and is then the outermost of a nest of its own, which releases
// what its own nested releases set aside. (One that happens to run just below the innermost
// parked release and deeper than the bound below the parked nest's start is taken as nested in
// it; the thread cannot tell the stacks apart, only how far apart their frames are.)
//
// Called only from the deallocation slot of `object`'s type, which passes the same `release` for
// every instance: an instance set aside comes back through that slot, from the outermost release
// where the stack is shallow, and is released with `release` then.
inline void release_bounded(PyObject* object, ReleaseFunction release) {
  if (TARV_UNLIKELY(g_release.start != 0)) {
    release_nested(object, release);
    return;
  }
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  g_release.start = here;
  g_release.inner = here;
  struct Leave {
    std::uintptr_t start;
    ~Leave() {
      // A finaliser may have switched stacks and another nest begun there and still run.
      if (TARV_LIKELY(g_release.start == start)) {
        g_release.start = 0;
      } else {
        ++g_release.disorder;
      }
    }
  } leave{here};
  release(object);
  if (TARV_UNLIKELY(g_release.set_aside != nullptr)) release_set_aside(nullptr);
}

}  // namespace tarv::boundary
