// Broken expectations of the module's own code, and how they leave it.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "boundary/threads/thread_end.hpp"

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

// What a C++ failure that reaches the binding layer is. The module's own code throws only
// std::bad_alloc, InternalFailure and the standard library's exceptions.
enum class FailureKind : std::uint8_t {
  NoMemory,  // std::bad_alloc: the module's own memory is exhausted
  Internal,  // an InternalFailure, or any other standard exception
};

struct CaughtFailure {
  FailureKind kind;
  const char* message;  // the InternalFailure's own, or a fixed text
};

// The one classifier, used by every frame that catches: runs `step`, and hands a C++ failure that
// escapes it, classified, to `on_failure`, whose result takes the step's. Anything else is the
// unwinding of a thread that the interpreter is ending (see thread_end.hpp): it carries no C++
// object, so it is caught without a type, marked as `call_interpreter` marks it, and passed on.
template <class Step, class OnFailure>
[[gnu::always_inline]] inline auto classify_failures(Step&& step, OnFailure&& on_failure)
    -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return on_failure(CaughtFailure{FailureKind::NoMemory, "out of memory"});
  } catch (const InternalFailure& failure) {
    return on_failure(CaughtFailure{FailureKind::Internal, failure.message});
  } catch (const std::exception&) {
    return on_failure(CaughtFailure{FailureKind::Internal, "unexpected exception"});
  } catch (...) {
    mark_thread_ending();
    throw;
  }
}

// Aborts the process with a one-line diagnostic.
[[noreturn]] void fatal(const char* diagnostic) noexcept;

}  // namespace tarv::boundary
