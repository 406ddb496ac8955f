// The module's two exception types, shared by the whole interpreter.
#pragma once

#include "boundary/outcome.hpp"
#include "boundary/ref.hpp"

namespace tarv::boundary {

// AuthorizationError, created on first need; throws InternalFailure when it cannot be created.
Borrowed authorization_error_type();

// The internal-failure exception type, created if it does not exist yet, or the interpreter's
// error when it cannot be created.
Outcome<Borrowed> internal_failure_type();

}  // namespace tarv::boundary
