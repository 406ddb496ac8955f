#include "boundary/internal_failure.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "boundary/exception_types.hpp"

namespace tarv::boundary {

InternalFailure::InternalFailure(const char* text) noexcept {
  // Passing the text through "%s" copies a percent sign in it as it stands.
  std::snprintf(message, sizeof message, "%s", text);
}

InternalFailure InternalFailure::formatted(const char* format, ...) noexcept {
  InternalFailure failure("");
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(failure.message, sizeof failure.message, format, arguments);
  va_end(arguments);
  return failure;
}

void fail_null_object() {
  if (PyErr_Occurred() != nullptr) call_interpreter([] { PyErr_WriteUnraisable(nullptr); });
  throw InternalFailure(kNullObjectMessage);
}

void raise_internal_failure(const char* message) {
  // The type is made by the module's execution step, so normally nothing is created here.
  Borrowed type = ensure_internal_failure_type();
  if (!type) fatal("tarv: internal failure while reporting an internal failure");
  Owned text = Owned::steal(PyUnicode_FromString(message));
  if (!text) {
    // Out of memory for the message itself: MemoryError needs no allocation and says what happened.
    PyErr_NoMemory();
    return;
  }
  call_interpreter([&] { PyErr_SetObject(type.get(), text.get()); });
}

void fatal(const char* diagnostic) noexcept {
  std::fputs(diagnostic, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarv::boundary
