// The mark of a thread that runs one of the module's collector traversals.
#pragma once

#include "boundary/core/python.hpp"

namespace tarv::boundary {

// Set while one of the module's traversal functions runs on this thread. Traversal must never lead
// back into the module, and the mark lets every entry refuse it. It belongs to the thread: a visit
// function may let go of the interpreter lock (one called through ctypes does), and then other
// threads enter, or traverse, while this one is marked. A constant-initialised __thread variable
// in the initial-exec model keeps the test on every entry one load.
extern __thread bool g_in_traversal __attribute__((tls_model("initial-exec")));

[[noreturn]] void entry_during_traversal() noexcept;

// The same abort for entries that return an object. It is declared as giving their result and
// kept out of the optimiser's view, so that the test on every entry is one conditional jump to
// it, and an entry's success path needs no stack frame of its own.
[[gnu::cold, gnu::noipa]] PyObject* object_entry_during_traversal() noexcept;

inline void check_entry() noexcept {
  if (TARV_UNLIKELY(g_in_traversal)) entry_during_traversal();
}

// Marks a traversal on this thread for as long as it lives. A traversal nested in another on the
// same thread (a visit function that traverses) restores the outer one's mark when it ends.
class TraversalMark {
 public:
  TraversalMark() noexcept : outer_(g_in_traversal) { g_in_traversal = true; }
  ~TraversalMark() { g_in_traversal = outer_; }
  TraversalMark(const TraversalMark&) = delete;
  TraversalMark& operator=(const TraversalMark&) = delete;

 private:
  bool outer_;
};

}  // namespace tarv::boundary
