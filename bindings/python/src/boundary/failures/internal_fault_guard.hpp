// The internal-fault guard around an engine step.
#pragma once

#include "boundary/failures/internal_failure.hpp"
#include "boundary/failures/pending_error.hpp"

namespace tarv::boundary {

// Runs one engine step: any internal failure inside it becomes the RuntimeError with the
// internal-fault message, except exhaustion of the module's own memory, which is reported as
// MemoryError. The failure's own message is dropped.
template <class Step>
auto guarded(Step&& step) -> decltype(step()) {
  return classify_failures(step, [](CaughtFailure failure) {
    return failure.kind == FailureKind::NoMemory ? PendingError::memory_error()
                                                 : PendingError::internal_fault();
  });
}

}  // namespace tarv::boundary
