/*
 * Writes failure texts into the exception's own buffer and ends the process on fatal errors.
 */
#include "boundary/failures/internal_failure.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace tarv::boundary {

InternalFailure::InternalFailure(const char* text) noexcept {
  // Passing the text as an argument keeps its percent signs literal.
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

void fatal(const char* diagnostic) noexcept {
  std::fputs(diagnostic, stderr);
  std::fputc('\n', stderr);
  // abort() need not flush streams, so the diagnostic is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarv::boundary
