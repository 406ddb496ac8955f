// Turning a PendingError into the interpreter's error indicator, and the failures the module's own
// code does not expect.
#pragma once

#include "boundary/failures/internal_failure.hpp"
#include "boundary/failures/outcome.hpp"
#include "boundary/failures/pending_error.hpp"
#include "boundary/references/python.hpp"
#include "boundary/references/ref.hpp"

namespace tarv::boundary {

// The message of an object the interpreter did not make, and of a failure it reported without an
// exception.
inline constexpr const char* NULL_OBJECT_MESSAGE = "PyObject pointer is null";

// Sets the interpreter's error indicator from `error` (with its note, if it has one) and empties
// it. An InternalFailure may leave it (an AuthorizationError type that cannot be made); only the
// entry frame calls this, inside its handlers.
[[gnu::cold]] void raise_error(PendingError&& error) noexcept(false);

// Sets the interpreter's error to the internal-failure exception with `message`. Allocates nothing
// but the exception's own objects, so it is safe in the entry frame's handlers.
[[gnu::cold]] void raise_internal_failure(const char* message);

// The exception object `error` stands for, made now, or nothing for a failure the interpreter
// reported without one. The interpreter's error indicator is left as it was.
[[gnu::cold]] Owned exception_of(PendingError&& error);

// A failure of an interpreter call the module's own code did not expect: the interpreter's error
// that `error` holds (from `result_of` or `fetch`) goes to the unraisable hook, and `failure` is
// thrown, for the internal-fault guard or the entry frame.
[[noreturn, gnu::cold]] void fail_unexpected(PendingError&& error, const InternalFailure& failure);

}  // namespace tarv::boundary
