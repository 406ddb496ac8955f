#include "boundary/failures/exception_types.hpp"

#include <utility>

#include "boundary/failures/internal_failure.hpp"
#include "boundary/failures/outcome.hpp"
#include "boundary/failures/pending_error.hpp"
#include "boundary/failures/raising.hpp"
#include "boundary/references/interpreter.hpp"
#include "boundary/references/python.hpp"
#include "boundary/references/ref.hpp"
#include "boundary/threads/once_cell.hpp"
#include "boundary/threads/thread_end.hpp"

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

// The failure to create an exception type, with "TypeName: text" of the exception `error` holds.
InternalFailure creation_failure(PendingError&& error) {
  Owned exception = exception_of(std::move(error));
  if (!exception) return InternalFailure("Failed to initialize new exception type. ");
  Outcome<Owned> type_name = result_of(PyType_GetQualName(Py_TYPE(exception.get())));
  const char* type_text = text_of(type_name);
  Outcome<Owned> value_str =
      result_of(call_interpreter([&] { return PyObject_Str(exception.get()); }));
  return InternalFailure::formatted("Failed to initialize new exception type. %s: %s", type_text,
                                    text_of(value_str));
}

}  // namespace

Outcome<Borrowed> authorization_error_type() {
  return g_authorization_error.get_or_make([] {
    return result_of(PyErr_NewExceptionWithDoc("_tarv.AuthorizationError", nullptr,
                                               PyExc_PermissionError, nullptr));
  });
}

Outcome<Borrowed> internal_failure_type() {
  return g_internal_failure.get_or_make([] {
    return result_of(
        PyErr_NewExceptionWithDoc("_tarv.InternalFailure", nullptr, PyExc_BaseException, nullptr));
  });
}

Borrowed required_type(Outcome<Borrowed> type) {
  if (TARV_UNLIKELY(!type)) throw creation_failure(std::move(type).error());
  return *type;
}

}  // namespace tarv::boundary
