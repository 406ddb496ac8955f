// Broken expectations of the module's own code, and how they leave it.
#pragma once

#include "boundary/python.hpp"
#include "boundary/ref.hpp"

namespace tarv::boundary {

// Thrown where an interpreter call fails that was not expected to; caught by the internal-fault
// guard or, outside one, by the entry frame, which raises the internal-failure exception. The text
// lives in the object itself, so neither throwing nor catching it allocates anything beyond the
// exception object; a text longer than the buffer is cut short.
struct InternalFailure {
  explicit InternalFailure(const char* text) noexcept;
  // printf-style.
  [[gnu::format(printf, 1, 2)]] static InternalFailure formatted(const char* format, ...) noexcept;

  char message[256];
};

inline constexpr const char* kNullObjectMessage = "PyObject pointer is null";

// Writes out the interpreter's pending error, if any, and throws the null-object failure.
[[noreturn]] void fail_null_object();

// Passes a new reference through, or fails the null-object way if the interpreter gave none.
inline Owned expect_object(PyObject* object) {
  if (TARV_UNLIKELY(object == nullptr)) fail_null_object();
  return Owned::steal(object);
}

// Sets the interpreter's error to the internal-failure exception with `message`. Allocates nothing
// but the exception's own objects, so it is safe in the entry frame's handlers.
void raise_internal_failure(const char* message);

// Aborts the process with a one-line diagnostic.
[[noreturn]] void fatal(const char* diagnostic) noexcept;

}  // namespace tarv::boundary
