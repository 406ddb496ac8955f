// The module's two exception types, shared by the whole interpreter.
#pragma once

#include "boundary/core/outcome.hpp"
#include "boundary/core/ref.hpp"

namespace tarv::boundary {

// Each type is made once, on first need, by whichever thread needs it first (the next need tries
// again after a failure).
// AuthorizationError, or the internal failure with "Failed to initialize new exception type." and
// the interpreter's error when it cannot be made.
Outcome<Borrowed> authorization_error_type() noexcept;
// The internal-failure exception type, or the interpreter's error when it cannot be made.
Outcome<Borrowed> internal_failure_type() noexcept;

}  // namespace tarv::boundary
