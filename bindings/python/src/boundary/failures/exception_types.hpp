// The module's two exception types, shared by the whole interpreter.
#pragma once

#include "boundary/failures/outcome.hpp"
#include "boundary/references/ref.hpp"

namespace tarv::boundary {

// Each type is made once, on first need, by whichever thread needs it first: the type, or the
// interpreter's error when it cannot be made (the next need tries again).
// AuthorizationError.
Outcome<Borrowed> authorization_error_type();
// The internal-failure exception type.
Outcome<Borrowed> internal_failure_type();

// For the callers to which a type that cannot be made is an internal failure: the type, or an
// InternalFailure thrown with "Failed to initialize new exception type." and the interpreter's
// error.
Borrowed required_type(Outcome<Borrowed> type);

}  // namespace tarv::boundary
