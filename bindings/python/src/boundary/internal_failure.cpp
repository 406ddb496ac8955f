#include "boundary/internal_failure.hpp"

#include <cstdio>
#include <cstdlib>

#include "boundary/pending_error.hpp"

namespace tarv::boundary {

void fail_null_object() {
  if (PyErr_Occurred() != nullptr) call_interpreter([] { PyErr_WriteUnraisable(nullptr); });
  throw InternalFailure{kNullObjectMessage};
}

void raise_internal_failure(const std::string& message) {
  // The type is made by the module's execution step, so normally nothing is created here.
  if (!ensure_internal_failure_type()) {
    fatal("tarv: internal failure while reporting an internal failure");
  }
  Ref text = Ref::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) {
    // Out of memory for the message itself: MemoryError needs no allocation and says what happened.
    PyErr_NoMemory();
    return;
  }
  call_interpreter([&] { PyErr_SetObject(internal_failure_type(), text.get()); });
}

void fatal(const char* diagnostic) noexcept {
  std::fputs(diagnostic, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarv::boundary
