#include "boundary/release_depth.hpp"

#include <cstdint>

namespace tarv::boundary {

__thread std::uintptr_t g_release_start __attribute__((tls_model("initial-exec"))) = 0;
__thread SetAside* g_set_aside __attribute__((tls_model("initial-exec"))) = nullptr;

bool set_aside(PyObject* object, ReleaseFunction release) noexcept {
  // Only ever allocated and freed with the thread attached, like every instance released here.
  auto* entry = static_cast<SetAside*>(PyMem_Malloc(sizeof(SetAside)));
  if (entry == nullptr) return false;
  *entry = {object, release, g_set_aside};
  g_set_aside = entry;
  return true;
}

void release_set_aside() {
  while (SetAside* entry = g_set_aside) {
    SetAside next = *entry;
    g_set_aside = next.next;
    PyMem_Free(entry);
    next.release(next.object);
  }
}

}  // namespace tarv::boundary
