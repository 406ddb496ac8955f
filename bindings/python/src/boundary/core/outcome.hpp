// The result of a body in the module: a value, or the PendingError that took its place; and the
// result of an interpreter call that makes an object.
#pragma once

#include <utility>

#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "engine/expected.hpp"

namespace tarv::boundary {

// The engine's result shape with the boundary's failure. `Outcome<void>` is a step that yields
// nothing on success.
template <class T>
using Outcome = engine::Expected<T, PendingError>;

// The one way a failed step passes its error up: `TARV_TRY(step)` returns the error of `step` (an
// Outcome, or an engine result whose error the enclosing function returns) when it failed, and goes
// on otherwise; `TARV_TRY_LET(declaration, step)` also declares `declaration` from the value of a
// step that succeeded (an rvalue reference, `T&& name`, takes the value where it lies, without a
// move). Macros, because only a macro can return from its caller; the step's result
// lives in a variable named for the line, so several can share one scope.
#define TARV_TRY(...)                                                                            \
  do {                                                                                           \
    if (auto TARV_TRY_NAME(__LINE__) = (__VA_ARGS__); TARV_UNLIKELY(!TARV_TRY_NAME(__LINE__))) { \
      return std::move(TARV_TRY_NAME(__LINE__)).error();                                         \
    }                                                                                            \
  } while (false)
#define TARV_TRY_LET(declaration, ...)                                                            \
  auto TARV_TRY_NAME(__LINE__) = (__VA_ARGS__);                                                   \
  if (TARV_UNLIKELY(!TARV_TRY_NAME(__LINE__))) return std::move(TARV_TRY_NAME(__LINE__)).error(); \
  declaration = std::move(TARV_TRY_NAME(__LINE__)).value()
#define TARV_TRY_NAME(line) TARV_TRY_NAME_AT(line)
#define TARV_TRY_NAME_AT(line) tarv_outcome_##line

// What an interpreter call returns as a new reference or null: the reference, or the
// interpreter's error that the null stands for.
inline Outcome<Owned> result_of(PyObject* made) noexcept {
  if (TARV_UNLIKELY(made == nullptr)) return PendingError::fetch();
  return Owned::adopt(made);
}

}  // namespace tarv::boundary
