#include "boundary/lifetime/release_depth.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

__thread std::uintptr_t g_release_start __attribute__((tls_model("initial-exec"))) = 0;
__thread PyObject* g_set_aside __attribute__((tls_model("initial-exec"))) = nullptr;

void set_aside(PyObject* object) noexcept {
  set_link(object, g_set_aside);
  g_set_aside = object;
}

void release_set_aside() {
  while (PyObject* object = g_set_aside) {
    // Unlinked and back at a count of zero before anything can run: its release may set others
    // aside.
    g_set_aside = take_link(object);
    auto deallocate = reinterpret_cast<destructor>(PyType_GetSlot(Py_TYPE(object), Py_tp_dealloc));
    deallocate(object);
  }
}

}  // namespace tarv::boundary
