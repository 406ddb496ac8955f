// The module's two exception types, shared by the whole process.
#pragma once

#include "boundary/python.hpp"
#include "boundary/ref.hpp"

namespace tarv::boundary {

// AuthorizationError, created on first need; throws InternalFailure when it cannot be created.
Borrowed authorization_error_type();

// The internal-failure exception type, created if it does not exist yet; empty with the
// interpreter's error set when it cannot be created.
Borrowed ensure_internal_failure_type();

}  // namespace tarv::boundary
