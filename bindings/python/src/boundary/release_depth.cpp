#include "boundary/release_depth.hpp"

#include <bit>
#include <cstdint>

namespace tarv::boundary {
namespace {

// The count field carries the link: it is as wide as a pointer.
static_assert(sizeof(Py_ssize_t) == sizeof(PyObject*));

// Read and written as the field's own type; Py_SET_REFCNT would not do, as it ignores an object
// whose count looks immortal, which a pointer's bits may.
void set_link(PyObject* object, PyObject* next) noexcept {
  object->ob_refcnt = std::bit_cast<Py_ssize_t>(next);
}

PyObject* take_link(PyObject* object) noexcept {
  auto* next = std::bit_cast<PyObject*>(object->ob_refcnt);
  object->ob_refcnt = 0;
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
