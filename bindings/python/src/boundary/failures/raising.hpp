// Turning a PendingError into the interpreter's error indicator, and the failures the module's own
// code does not expect.
#pragma once

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"

namespace tarv::boundary {

// Sets the interpreter's error indicator from `error` (with its note, if it has one) and empties
// it. Only the entry frame calls this, and what builds a cause or a report from an error.
[[gnu::cold]] void raise_error(PendingError&& error) noexcept;

// RuntimeError's message for an internal failure inside the internal-fault guard.
FixedText& internal_fault_text() noexcept;

// The exception object `error` stands for, made now. The interpreter's error indicator is left as
// it was.
[[gnu::cold]] Owned exception_of(PendingError&& error) noexcept;

// A failure of an interpreter call the module's own code did not expect: the interpreter's error
// that `error` holds (from `result_of` or `fetch`) goes to the unraisable hook, and the result is
// the internal failure with `message`. An error that is already an internal failure stays as it
// is.
[[gnu::cold]] PendingError fail_internally(PendingError&& error,
                                           const char* message = NULL_OBJECT_MESSAGE) noexcept;

// An object the module's own code needs and the interpreter should always be able to make (a
// representation, a kind text, a constant): the object, or the internal failure.
template <class T>
Outcome<T> or_internal_failure(Outcome<T> made) noexcept {
  if (TARV_LIKELY(made)) return made;
  return fail_internally(std::move(made).error());
}

}  // namespace tarv::boundary
