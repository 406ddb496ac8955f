// Broken expectations of the module's own code, and how they leave it.
#pragma once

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

// Aborts the process with a one-line diagnostic.
[[noreturn]] void fatal(const char* diagnostic) noexcept;

}  // namespace tarv::boundary
