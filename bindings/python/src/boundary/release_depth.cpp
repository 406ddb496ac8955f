#include "boundary/release_depth.hpp"

#include <new>
#include <vector>

namespace tarv::boundary {
namespace {

constexpr unsigned kMaxReleaseDepth = 100;

struct SetAside {
  PyObject* object;
  ReleaseFunction release;
};

__thread unsigned g_release_depth __attribute__((tls_model("initial-exec"))) = 0;
// Whether g_set_aside holds anything; a plain thread variable keeps the common path from
// touching the vector, whose thread_local access goes through a wrapper call.
__thread bool g_has_set_aside __attribute__((tls_model("initial-exec"))) = false;
// Used only past kMaxReleaseDepth. Holds instances whose count has reached zero and which nothing
// else can reach any more.
thread_local std::vector<SetAside> g_set_aside;

}  // namespace

void release_bounded(PyObject* object, ReleaseFunction release) {
  if (g_release_depth >= kMaxReleaseDepth) {
    try {
      g_set_aside.push_back({object, release});
      g_has_set_aside = true;
      return;
    } catch (const std::bad_alloc&) {
      // No room to set it aside: release it here, one level deeper.
    }
  }
  ++g_release_depth;
  struct Leave {
    ~Leave() { --g_release_depth; }
  } leave;
  release(object);
  if (g_release_depth == 1 && g_has_set_aside) {
    while (!g_set_aside.empty()) {
      SetAside next = g_set_aside.back();
      g_set_aside.pop_back();
      next.release(next.object);
    }
    g_has_set_aside = false;
  }
}

}  // namespace tarv::boundary
