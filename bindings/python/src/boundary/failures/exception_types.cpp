#include "boundary/failures/exception_types.hpp"

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/once/once_cell.hpp"

namespace tarv::boundary {
namespace {

BlockingCell g_authorization_error;
BlockingCell g_internal_failure;

// The UTF-8 text of a str, or a stand-in when there is none.
const char* text_of(const Outcome<Owned>& str) noexcept {
  const char* utf8 = str ? PyUnicode_AsUTF8AndSize(str->get(), nullptr) : nullptr;
  if (utf8 != nullptr) return utf8;
  PyErr_Clear();
  return "<unprintable>";
}

// The type `made`, or the failure to create it: the internal failure with "TypeName: text" of the
// interpreter's pending error.
Outcome<Owned> made_or_creation_failure(PyObject* made) noexcept {
  if (made != nullptr) return Owned::adopt(made);
  Owned exception = take_exception();
  if (!exception) {
    return PendingError::internal_failure("Failed to initialize new exception type. ");
  }
  Outcome<Owned> type_name = result_of(PyType_GetQualName(Py_TYPE(exception.get())));
  const char* type_text = text_of(type_name);
  Outcome<Owned> value_str = result_of(PyObject_Str(exception.get()));
  return PendingError::internal_failure_formatted("Failed to initialize new exception type. %s: %s",
                                                  type_text, text_of(value_str));
}

}  // namespace

Outcome<Borrowed> authorization_error_type() noexcept {
  return g_authorization_error.get_or_make([] {
    return made_or_creation_failure(PyErr_NewExceptionWithDoc("_tarv.AuthorizationError", nullptr,
                                                              PyExc_PermissionError, nullptr));
  });
}

Outcome<Borrowed> internal_failure_type() noexcept {
  return g_internal_failure.get_or_make([] {
    return result_of(
        PyErr_NewExceptionWithDoc("_tarv.InternalFailure", nullptr, PyExc_BaseException, nullptr));
  });
}

}  // namespace tarv::boundary
