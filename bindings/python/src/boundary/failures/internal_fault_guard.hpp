// The internal-fault guard around an engine step.
#pragma once

#include "boundary/failures/pending_error.hpp"

namespace tarv::boundary {

// Runs one engine step: an internal failure inside it becomes the RuntimeError with the
// internal-fault message, and its own message is dropped; every other failure, MemoryError for the
// module's own records among them, passes as it is. The step's outcome is changed in place, so
// the one the step returns is the one the guard returns.
template <class Step>
auto guarded(Step&& step) noexcept -> decltype(step()) {
  decltype(step()) outcome = step();
  if (TARV_UNLIKELY(!outcome)) outcome.error().as_internal_fault();
  return outcome;
}

}  // namespace tarv::boundary
