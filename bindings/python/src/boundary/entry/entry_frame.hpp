// The frame around every entry from the interpreter into the module.
#pragma once

#include <type_traits>

#include "boundary/core/outcome.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/entry/call_binding.hpp"
#include "boundary/entry/traversal_mark.hpp"
#include "boundary/failures/raising.hpp"

namespace tarv::boundary {

// The one frame: runs the body, and on failure raises its PendingError and gives `failed`. Every
// failure, an internal one too, reaches the frame as that value; nothing else can leave a body.
// Inlined into every entry function, whose body is used there only: the body's captures then
// stay in registers instead of being stored for a call.
template <class Result, class Body>
[[gnu::always_inline]] inline Result enter_frame(Body& body, Result failed) noexcept {
  if constexpr (std::is_same_v<Result, PyObject*>) {
    if (TARV_UNLIKELY(g_in_traversal)) return object_entry_during_traversal();
  } else {
    check_entry();
  }
  auto outcome = body();
  // A success gives the new reference the body yields, or the zero status of one that yields
  // nothing.
  if (TARV_LIKELY(outcome)) {
    if constexpr (std::is_void_v<typename decltype(outcome)::value_type>) {
      return Result{};
    } else {
      return outcome.value().hand_over();
    }
  }
  raise_error(std::move(outcome).error());
  return failed;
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

// Deallocation, which cannot fail: its body yields nothing.
template <class Body>
void enter_release(Body&& body) noexcept {
  check_entry();
  body();
}

}  // namespace tarv::boundary
