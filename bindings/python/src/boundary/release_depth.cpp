#include "boundary/release_depth.hpp"

namespace tarv::boundary {
namespace {

constexpr unsigned kMaxReleaseDepth = 100;

// An instance set aside past kMaxReleaseDepth: its count has reached zero and nothing else can
// reach it any more.
struct SetAside {
  PyObject* object;
  ReleaseFunction release;
  SetAside* next;
};

__thread unsigned g_release_depth __attribute__((tls_model("initial-exec"))) = 0;
// The instances set aside on this thread, last first. A plain pointer, so the thread variable
// needs no destructor and the common path tests one load.
__thread SetAside* g_set_aside __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

void release_bounded(PyObject* object, ReleaseFunction release) {
  if (g_release_depth >= kMaxReleaseDepth) {
    // Only ever allocated and freed with the thread attached, like every instance released here.
    if (auto* entry = static_cast<SetAside*>(PyMem_Malloc(sizeof(SetAside)))) {
      *entry = {object, release, g_set_aside};
      g_set_aside = entry;
      return;
    }
    // No room to set it aside: release it here, one level deeper.
  }
  ++g_release_depth;
  struct Leave {
    ~Leave() { --g_release_depth; }
  } leave;
  release(object);
  if (g_release_depth == 1) {
    while (SetAside* entry = g_set_aside) {
      SetAside next = *entry;
      g_set_aside = next.next;
      PyMem_Free(entry);
      next.release(next.object);
    }
  }
}

}  // namespace tarv::boundary
