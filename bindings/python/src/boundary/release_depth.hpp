// Bounding the depth of nested releases.
#pragma once

#include "boundary/python.hpp"

namespace tarv::boundary {

using ReleaseFunction = void (*)(PyObject*);

inline constexpr unsigned kMaxReleaseDepth = 100;

// An instance set aside past kMaxReleaseDepth: its count has reached zero and nothing else can
// reach it any more.
struct SetAside {
  PyObject* object;
  ReleaseFunction release;
  SetAside* next;
};

extern __thread unsigned g_release_depth __attribute__((tls_model("initial-exec")));
// The instances set aside on this thread, last first. A plain pointer, so the thread variable
// needs no destructor and the common path tests one load.
extern __thread SetAside* g_set_aside __attribute__((tls_model("initial-exec")));

// Sets `object` aside for the outermost release; false when there is no room to, in which case
// the caller releases it itself, one level deeper.
bool set_aside(PyObject* object, ReleaseFunction release) noexcept;
// Releases what was set aside, from the outermost release.
void release_set_aside();

// Releasing an instance releases what it holds, which can be another instance of the module's
// classes, and so on: a chain of a million named values, each the value of the next, would take a
// million nested frames and overflow the stack. Past a fixed depth of nested releases on one
// thread, an instance is set aside and released by the outermost release once its own work is
// done, so the stack stays bounded. Only releases beyond that depth change order. The common case,
// shallow and with nothing set aside, is decided inline.
inline void release_bounded(PyObject* object, ReleaseFunction release) {
  if (TARV_UNLIKELY(g_release_depth >= kMaxReleaseDepth) && set_aside(object, release)) return;
  ++g_release_depth;
  struct Leave {
    ~Leave() { --g_release_depth; }
  } leave;
  release(object);
  if (TARV_UNLIKELY(g_set_aside != nullptr) && g_release_depth == 1) release_set_aside();
}

}  // namespace tarv::boundary
