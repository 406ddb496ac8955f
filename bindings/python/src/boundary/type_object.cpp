/*
 * Builds a type from its spec; on failure, returns a RuntimeError naming the class, caused by the
 * interpreter's error.
 */
#include "boundary/type_object.hpp"

#include <utility>

#include "boundary/outcome.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/ref.hpp"

namespace tarv::boundary {

Outcome<Owned> build_type(PyType_Spec& spec, const char* class_name) {
  Outcome<Owned> type = adopt(PyType_FromSpec(&spec));
  if (type) return type;
  Owned cause = std::move(type).error().take_fetched();
  PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", class_name);
  if (cause) {
    // A cause attaches to an exception object, so the RuntimeError leaves the indicator and is
    // then restored.
    if (Owned error = take_exception()) {
      PyException_SetCause(error.get(), cause.release());  // steals the cause
      restore_exception(std::move(error));
    }
  }
  return PendingError::fetch();
}

}  // namespace tarv::boundary
