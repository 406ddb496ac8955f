// The frame around every entry from the interpreter into the module.
#pragma once

#include <type_traits>

#include "boundary/entry/call_binding.hpp"
#include "boundary/entry/traversal_mark.hpp"
#include "boundary/failures/internal_failure.hpp"
#include "boundary/failures/outcome.hpp"
#include "boundary/failures/raising.hpp"
#include "boundary/references/python.hpp"
#include "boundary/references/ref.hpp"
#include "boundary/threads/thread_end.hpp"

namespace tarv::boundary {

// Runs `step`, and raises the Python exception for a C++ failure that escapes it: MemoryError
// for exhausted memory, the internal-failure exception for any other. Only the unwinding of an
// ending thread passes through.
template <class Step>
[[gnu::always_inline]] inline void raising_failures(Step&& step) {
  classify_failures(step, [](CaughtFailure failure) {
    if (failure.kind == FailureKind::NoMemory) {
      PyErr_NoMemory();
    } else {
      raise_internal_failure(failure.message);
    }
  });
}

// Raises `error`, turning an internal failure while it is made into the internal-failure
// exception, as the frame below does for a body. Out of line, so that an entry whose body cannot
// throw keeps its success path free of a stack frame.
[[gnu::cold]] void raise_pending(PendingError&& error);

// Whether a body (a lambda) is declared noexcept. `noexcept(body())` cannot tell: it counts the
// destructor of the Outcome the call returns, which may release references.
template <class Call>
inline constexpr bool CANNOT_THROW = false;
template <class Lambda, class Result>
inline constexpr bool CANNOT_THROW<Result (Lambda::*)() const noexcept> = true;

// What an entry gives for a body's successful outcome: the new reference it yields, or the
// zero status of a body that yields nothing.
template <class Result, class Succeeded>
[[gnu::always_inline]] inline Result success_result(Succeeded& outcome) {
  if constexpr (std::is_void_v<typename Succeeded::value_type>) {
    return Result{};
  } else {
    return outcome.value().hand_over();
  }
}

// The one frame: runs the body, and on failure raises its PendingError and gives `failed`. An
// internal failure that escapes the body becomes the internal-failure exception. None of the
// handlers allocates anything but the exception they raise, so no C++ exception can leave the
// frame into the interpreter.
// Inlined into every entry function, whose body is used there only: the body's captures then
// stay in registers instead of being stored for a call.
template <class Result, class Body>
[[gnu::always_inline]] inline Result enter_frame(Body& body, Result failed) {
  if constexpr (std::is_same_v<Result, PyObject*>) {
    if (TARV_UNLIKELY(g_in_traversal)) return object_entry_during_traversal();
  } else {
    check_entry();
  }
  if constexpr (CANNOT_THROW<decltype(&Body::operator())>) {
    auto outcome = body();
    if (TARV_LIKELY(outcome)) return success_result<Result>(outcome);
    raise_pending(std::move(outcome).error());
    return failed;
  }
  Result result = failed;
  raising_failures([&] {
    auto outcome = body();
    if (TARV_LIKELY(outcome)) {
      result = success_result<Result>(outcome);
    } else {
      raise_error(std::move(outcome).error());
    }
  });
  return result;
}

// Entries that return an object: the body yields a new reference or a PendingError.
template <class Body>
[[gnu::always_inline]] inline PyObject* enter(Body&& body) {
  return enter_frame<PyObject*>(body, nullptr);
}

// Entries of the callables that take arguments: binds the call to `Description` and runs the
// body with what was bound (`const BoundArguments<N>&`), or raises the binding TypeError. The
// binding's own result ends before the body runs, so the body carries nothing of it.
template <const CallDescription& Description, class Body>
[[gnu::always_inline]] inline PyObject* enter_bound(FastCall call, Body&& body) {
  using Bound = BoundArguments<Description.slot_count()>;
  auto bound_body = [call, &body]() -> std::invoke_result_t<Body&, const Bound&> {
    Bound bound;
    TARV_TRY(bind<Description>(call, bound));
    return body(std::as_const(bound));
  };
  return enter_frame<PyObject*>(bound_body, nullptr);
}

// The execution step: 0 on success, -1 with the error set. The body yields an Outcome<void>.
template <class Body>
int enter_status(Body&& body) {
  return enter_frame<int>(body, -1);
}

// Deallocation cannot report an error; an internal failure goes to the unraisable hook.
template <class Body>
void enter_release(Body&& body) {
  check_entry();
  classify_failures(body, [](CaughtFailure /*failure*/) {
    PyErr_SetString(PyExc_RuntimeError, "internal failure while releasing an object");
    // The unraisable hook is Python code.
    call_interpreter([] { PyErr_WriteUnraisable(nullptr); });
  });
}

}  // namespace tarv::boundary
