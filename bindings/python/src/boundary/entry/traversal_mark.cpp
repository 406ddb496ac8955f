/*
 * Holds each thread's traversal mark and the aborts for an entry that finds it set.
 */
#include "boundary/entry/traversal_mark.hpp"

#include "boundary/core/fatal.hpp"

namespace tarv::boundary {

__thread bool g_in_traversal __attribute__((tls_model("initial-exec"))) = false;

void entry_during_traversal() noexcept {
  fatal("tarv: the module was entered during one of its own garbage-collector traversals");
}

// Needs no return statement, since the call never comes back.
PyObject* object_entry_during_traversal() noexcept { entry_during_traversal(); }

}  // namespace tarv::boundary
