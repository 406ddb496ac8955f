// Broken expectations of the module's own code, and how they leave it.
#pragma once

#include <string>

#include "boundary/python.hpp"
#include "boundary/ref.hpp"

namespace tarv::boundary {

// Thrown where an interpreter call fails that was not expected to; caught by the internal-fault
// guard or, outside one, by the entry frame, which raises the internal-failure exception.
struct InternalFailure {
  std::string message;
};

inline constexpr const char* kNullObjectMessage = "PyObject pointer is null";

// Writes out the interpreter's pending error, if any, and throws the null-object failure.
[[noreturn]] void fail_null_object();

// Passes a new reference through, or fails the null-object way if the interpreter gave none.
inline Ref expect_object(PyObject* object) {
  if (TARV_UNLIKELY(object == nullptr)) fail_null_object();
  return Ref::steal(object);
}

// Sets the interpreter's error to the internal-failure exception with `message`.
void raise_internal_failure(const std::string& message);

// Aborts the process with a one-line diagnostic.
[[noreturn]] void fatal(const char* diagnostic) noexcept;

}  // namespace tarv::boundary
