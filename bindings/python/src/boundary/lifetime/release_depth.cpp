#include "boundary/lifetime/release_depth.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "boundary/core/python.hpp"

namespace tarv::boundary {
namespace {

// The word before the type pointer is the object's count: all of it in 3.11's layout, the count
// and the flags of a mortal object (all zero once it is dead) in the layouts of later versions,
// whose headers declare a narrower count field in it. It is a whole word in every build the
// module loads into, so it is read and written as bytes, whatever the headers it is built against
// call its parts; Py_SET_REFCNT would not do, as it ignores a count that looks immortal, which a
// pointer's bits may.
using Link = std::uintptr_t;
static_assert(sizeof(Link) == sizeof(PyObject*));
constexpr std::size_t LINK_OFFSET = offsetof(PyObject, ob_type) - sizeof(Link);
static_assert(offsetof(PyObject, ob_type) >= sizeof(Link));

unsigned char* link_of(PyObject* object) noexcept {
  return reinterpret_cast<unsigned char*>(object) + LINK_OFFSET;
}

void set_link(PyObject* object, PyObject* next) noexcept {
  std::memcpy(link_of(object), static_cast<const void*>(&next), sizeof(Link));
}

// Gives the object back its dead state, a zero word, before anything can run.
PyObject* take_link(PyObject* object) noexcept {
  PyObject* next = nullptr;
  std::memcpy(static_cast<void*>(&next), link_of(object), sizeof(Link));
  std::memset(link_of(object), 0, sizeof(Link));
  return next;
}

}  // namespace

__thread ReleaseState g_release __attribute__((tls_model("initial-exec"))) = {};

void set_aside(PyObject* object) noexcept {
  set_link(object, g_release.set_aside);
  g_release.set_aside = object;
}

void release_set_aside(PyObject* until) {
  while (PyObject* object = g_release.set_aside) {
    if (object == until) return;
    // Unlinked and back at a count of zero before anything can run: its release may set others
    // aside.
    g_release.set_aside = take_link(object);
    auto deallocate = reinterpret_cast<destructor>(PyType_GetSlot(Py_TYPE(object), Py_tp_dealloc));
    deallocate(object);
  }
}

void release_nested(PyObject* object, ReleaseFunction release) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const ReleaseState outer = g_release;
  // The stack grows down on every target the module is built for.
  if (here < outer.inner && here + RELEASE_STACK_BYTES >= outer.inner) {
    if (TARV_UNLIKELY(here + RELEASE_STACK_BYTES < outer.start)) {
      set_aside(object);
      return;
    }
    g_release.inner = here;
    release(object);
    if (g_release.start == outer.start) g_release.inner = outer.inner;
    return;
  }
  // Not nested in the innermost release running on the thread, which runs on another stack, or
  // runs this one by way of more than a release's frames: the outermost of a nest of its own. It
  // releases what was set aside while it ran, above what was set aside before, which is the
  // outer nest's to release.
  g_release.start = here;
  g_release.inner = here;
  release(object);
  release_set_aside(outer.set_aside);
  if (g_release.start != here) {
    ++g_release.disorder;
  } else if (g_release.disorder == outer.disorder) {
    g_release.start = outer.start;
    g_release.inner = outer.inner;
  } else {
    // A nest ended while another was current, perhaps the one this interrupted: the next release
    // begins afresh, and a nest still parked elsewhere nests what it releases anew when resumed.
    g_release.start = 0;
  }
}

}  // namespace tarv::boundary
