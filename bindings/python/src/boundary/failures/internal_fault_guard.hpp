// The internal-fault guard around an engine step.
#pragma once

#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/failures/raising.hpp"

namespace tarv::boundary {

// Runs one engine step: an internal failure inside it becomes the RuntimeError with the
// internal-fault message, and its own message is dropped; every other failure, MemoryError for the
// module's own records among them, passes as it is. The step's outcome is changed in place, so
// the one the step returns is the one the guard returns.
template <class Step>
auto guarded(Step&& step) noexcept -> decltype(step()) {
  decltype(step()) outcome = step();
  if (TARV_UNLIKELY(!outcome)) outcome.error().as_internal_fault(internal_fault_text());
  return outcome;
}

}  // namespace tarv::boundary
