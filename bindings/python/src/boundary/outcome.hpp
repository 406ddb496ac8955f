// The result of a body in the module: a value, or the PendingError that took its place.
#pragma once

#include "boundary/pending_error.hpp"
#include "boundary/python.hpp"
#include "boundary/ref.hpp"
#include "engine/expected.hpp"

namespace tarv::boundary {

// The engine's result shape with the boundary's failure. `Outcome<void>` is a step that yields
// nothing on success. Its destructor may release interpreter objects and so is not noexcept (see
// Owned).
template <class T>
using Outcome = engine::Expected<T, PendingError>;

// The one way the module meets what an interpreter call returns as a new reference or null: the
// reference, or the interpreter's error that the null stands for.
inline Outcome<Owned> adopt(PyObject* made) {
  if (TARV_UNLIKELY(made == nullptr)) return PendingError::fetch();
  return Owned::steal(made);
}

}  // namespace tarv::boundary
