// The frame around every entry from the interpreter into the module.
#pragma once

#include <exception>
#include <new>

#include "boundary/internal_failure.hpp"
#include "boundary/outcome.hpp"
#include "boundary/python.hpp"
#include "boundary/ref.hpp"
#include "boundary/thread_end.hpp"

namespace tarv::boundary {

// Set while one of the module's traversal functions runs on this thread. Traversal must never
// lead back into the module. A constant-initialised __thread variable in the initial-exec model
// keeps the test a single load on every entry, without the wrapper call that a C++ thread_local
// defined in another file would need.
extern __thread unsigned g_traversal_depth __attribute__((tls_model("initial-exec")));

[[noreturn]] void entry_during_traversal() noexcept;

inline void check_entry() noexcept {
  if (TARV_UNLIKELY(g_traversal_depth != 0)) entry_during_traversal();
}

class TraversalMark {
 public:
  TraversalMark() noexcept { ++g_traversal_depth; }
  ~TraversalMark() { --g_traversal_depth; }
  TraversalMark(const TraversalMark&) = delete;
  TraversalMark& operator=(const TraversalMark&) = delete;
};

// The module's own code throws only std::bad_alloc, InternalFailure and the standard library's
// exceptions. Anything else that reaches one of these frames is the unwinding of a thread that
// the interpreter is ending (see thread_end.hpp): it carries no C++ object, and every frame lets
// it pass by rethrowing it.

// Entries that return an object: the body yields a new reference or a PendingError, and internal
// failures that escape it become the internal-failure exception.
template <class Body>
PyObject* enter(Body&& body) {
  check_entry();
  try {
    Outcome<Ref> outcome = body();
    if (TARV_LIKELY(outcome.ok())) return outcome.value().release();
    outcome.error().raise();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const InternalFailure& failure) {
    raise_internal_failure(failure.message);
  } catch (const std::exception&) {
    raise_internal_failure("unexpected exception");
  }
  return nullptr;
}

// The execution step: 0 on success, -1 with the error set. It is an entry like the others; its
// success is just not an object.
template <class Body>
int enter_status(Body&& body) {
  PyObject* result = enter([&body]() -> Outcome<Ref> {
    if (PendingError error = body()) return error;
    return Ref::borrow(Py_None);
  });
  if (result == nullptr) return -1;
  Py_DECREF(result);
  return 0;
}

// Deallocation cannot report an error; an internal failure goes to the unraisable hook.
template <class Body>
void enter_release(Body&& body) {
  check_entry();
  auto report = [] {
    PyErr_SetString(PyExc_RuntimeError, "internal failure while releasing an object");
    PyErr_WriteUnraisable(nullptr);
  };
  try {
    body();
  } catch (const InternalFailure&) {
    report();
  } catch (const std::exception&) {
    report();
  }
}

// The internal-fault guard around an engine step: any internal failure inside it becomes the
// RuntimeError with the internal-fault message, except exhaustion of the module's own memory,
// which is reported as MemoryError.
template <class Step>
auto guarded(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return PendingError::no_memory();
  } catch (const InternalFailure&) {
    return PendingError::internal_fault();
  } catch (const std::exception&) {
    return PendingError::internal_fault();
  }
}

}  // namespace tarv::boundary
