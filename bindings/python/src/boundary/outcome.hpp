// The result of a body in the module: a value, or the PendingError that took its place.
#pragma once

#include "boundary/pending_error.hpp"
#include "engine/expected.hpp"

namespace tarv::boundary {

// The engine's result shape with the boundary's failure. `Outcome<void>` is a step that yields
// nothing on success. Its destructor may release interpreter objects and so is not noexcept (see
// Owned).
template <class T>
using Outcome = engine::Expected<T, PendingError>;

}  // namespace tarv::boundary
