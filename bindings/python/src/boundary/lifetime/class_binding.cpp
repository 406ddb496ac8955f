#include "boundary/lifetime/class_binding.hpp"

#include <utility>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/failures/raising.hpp"

namespace tarv::boundary {

Outcome<Owned> build_type(PyType_Spec& spec, const char* class_name) noexcept {
  // Building a type allocates, and so can run the collector and finalisers.
  Outcome<Owned> type = result_of(PyType_FromSpec(&spec));
  if (type) return type;
  Owned cause = exception_of(std::move(type).error());
  PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", class_name);
  if (cause) {
    if (Owned error = take_exception()) {
      PyException_SetCause(error.get(), cause.hand_over());  // steals the cause
      restore_exception(std::move(error));
    }
  }
  return PendingError::fetch();
}

}  // namespace tarv::boundary
