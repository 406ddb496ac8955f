// The mark of a thread that runs one of the module's collector traversals.
#pragma once

#include <cstdint>

#include "boundary/core/fatal.hpp"
#include "boundary/core/python.hpp"

namespace tarv::boundary {

// Set while one of the module's traversal functions runs on this thread. Traversal must never lead
// back into the module, and the mark lets every entry refuse it. It belongs to the thread: a visit
// function may let go of the interpreter lock (one called through ctypes does), and then other
// threads enter, or traverse, while this one is marked. A constant-initialised __thread variable
// in the initial-exec model.
extern __thread bool g_in_traversal __attribute__((tls_model("initial-exec")));

// How many of the module's traversals run now, on all threads together. An entry tests this
// first, a plain variable of the library, and reads its thread's mark only while some traversal
// runs. A traversal begins and ends holding the interpreter lock (a visit function that lets go
// of it has taken it back before it returns), so the lock orders every change and every test.
// Two bytes, which the test compares in place; no process runs 65,535 traversals at once, and
// one more would abort it rather than wrap around to none.
extern std::uint16_t g_traversals_running;

// Whether this thread runs one of the module's traversals.
inline bool in_traversal() noexcept {
  return TARV_UNLIKELY(g_traversals_running != 0) && g_in_traversal;
}

[[noreturn]] void entry_during_traversal() noexcept;

// The same abort for entries that return an object. It is declared as giving their result and
// kept out of the optimiser's view, so that the test on every entry is one conditional jump to
// it, and an entry's success path needs no stack frame of its own.
[[gnu::cold, gnu::noipa]] PyObject* object_entry_during_traversal() noexcept;

inline void check_entry() noexcept {
  if (TARV_UNLIKELY(in_traversal())) entry_during_traversal();
}

// Marks a traversal on this thread for as long as it lives. A traversal nested in another on the
// same thread (a visit function that traverses) restores the outer one's mark when it ends.
class TraversalMark {
 public:
  TraversalMark() noexcept : outer_(g_in_traversal) {
    g_in_traversal = true;
    if (TARV_UNLIKELY(++g_traversals_running == 0)) fatal("tarv: too many traversals at once");
  }
  ~TraversalMark() {
    --g_traversals_running;
    g_in_traversal = outer_;
  }
  TraversalMark(const TraversalMark&) = delete;
  TraversalMark& operator=(const TraversalMark&) = delete;

 private:
  bool outer_;
};

}  // namespace tarv::boundary
