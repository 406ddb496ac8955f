// Threads that the interpreter ends while they run inside the module.
//
// During finalisation the interpreter ends a daemon thread that tries to take the interpreter
// back by calling pthread_exit, which unwinds the thread's stack from wherever it was, possibly
// from deep inside a call the module made. That unwinding passes through the module's frames and
// runs their cleanups, but the thread no longer holds the interpreter: a cleanup that released a
// reference or freed interpreter memory then would race with the finalising thread. So every call
// into the interpreter that can run Python code goes through `call_interpreter`, which marks the
// thread as ending when such an unwinding passes; from then on the module's cleanups leave what
// they hold to the process's exit: interpreter references (ref.hpp), pooled blocks
// (spare_pool.hpp), and the counts of the engine's records, whose every release asks
// `engine::releases_left_to_exit` first (thread_end.cpp).
#pragma once

#include <utility>

namespace tarv::boundary {

// Set, for good, on a thread that such an unwinding has passed. A constant-initialised __thread
// variable in the initial-exec model keeps the test one load.
extern __thread bool g_thread_ending __attribute__((tls_model("initial-exec")));

inline bool thread_ending() noexcept { return g_thread_ending; }
inline void mark_thread_ending() noexcept { g_thread_ending = true; }

// The interpreter's C code throws nothing and every entry into the module catches its own
// exceptions, so the only thing that can leave an interpreter call this way is that unwinding: the
// last arm of the module's one failure classifier (classify_failures, internal_failure.hpp), alone.
// It is caught without binding it to a type: it carries no C++ object.
template <class Call>
decltype(auto) call_interpreter(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    mark_thread_ending();
    throw;
  }
}

}  // namespace tarv::boundary
