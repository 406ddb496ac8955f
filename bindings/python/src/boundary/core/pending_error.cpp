/*
 * Builds the failures that travel through the module as values and moves exceptions between them
 * and the interpreter's error indicator. Most factories only record a kind, a type and a pointer
 * to the text, so no exception object is made yet. Those that format a message create it at once,
 * and if that fails they return the interpreter's own error through `fetch`.
 */
#include "boundary/core/pending_error.hpp"

#include <cstdarg>
#include <utility>

#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "engine/fault.hpp"

namespace tarv::boundary {
namespace {

// The type's qualified name, or a stand-in when it has none; nothing when neither can be made.
Owned qualname_text(Borrowed type) noexcept {
  PyObject* name = PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type.get()));
  if (name != nullptr) return Owned::adopt(name);
  PyErr_Clear();
  return Owned::adopt(PyUnicode_FromString("<failed to extract type name>"));
}

}  // namespace

Owned take_exception() noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {};
  // Normalising may replace all three pointers, so they are adopted only afterwards.
  PyErr_NormalizeException(&type, &value, &traceback);
  Owned owned_type = Owned::adopt(type);
  Owned exception = Owned::adopt(value);
  Owned owned_traceback = Owned::adopt(traceback);
  if (exception && owned_traceback) {
    // The fetched traceback is separate from the exception object, so it is attached here to
    // survive once only the exception is kept.
    PyException_SetTraceback(exception.get(), owned_traceback.get());
  }
  return exception;
}

// `exception` must not be empty, because its type is read from the object.
void restore_exception(Owned exception) noexcept {
  PyObject* value = exception.hand_over();
  // `PyErr_Restore` takes over all three references. The type is only borrowed from the object and
  // has to be cloned, while the traceback getter already returns a new reference, or null.
  PyErr_Restore(Borrowed(Py_TYPE(value)).clone().hand_over(), value,
                PyException_GetTraceback(value));
}

PendingError PendingError::with_code(PyObject* type, engine::FaultCode code) noexcept {
  // Running out of memory overrides the requested type, so `value_error` with this code stands for
  // MemoryError.
  if (TARV_UNLIKELY(code == engine::FaultCode::NoMemory)) return memory_error();
  PendingError error(Kind::Coded, type);
  error.code_ = code;
  return error;
}

PendingError PendingError::with_literal(Kind kind, PyObject* type, const char* literal) noexcept {
  PendingError error(kind, type);
  error.literal_ = literal;
  return error;
}

PendingError PendingError::formatted(Kind kind, PyObject* type, const char* format,
                                     std::va_list arguments) noexcept {
  PyObject* message = PyUnicode_FromFormatV(format, arguments);
  // The failed formatting has set the interpreter's error, which is carried in place of the
  // intended one.
  if (message == nullptr) return fetch();
  return PendingError(kind, type, Owned::adopt(message));
}

PendingError PendingError::authorization_error(engine::FaultCode code) noexcept {
  return with_code(nullptr, code);
}

PendingError PendingError::value_error(engine::FaultCode code) noexcept {
  return with_code(PyExc_ValueError, code);
}

PendingError PendingError::value_error(FixedText& text) noexcept {
  PendingError error(Kind::Fixed, PyExc_ValueError);
  error.text_ = &text;
  return error;
}

PendingError PendingError::import_error(const char* literal) noexcept {
  return with_literal(Kind::Literal, PyExc_ImportError, literal);
}

PendingError PendingError::runtime_error(const char* literal) noexcept {
  return with_literal(Kind::Literal, PyExc_RuntimeError, literal);
}

PendingError PendingError::type_mismatch(Borrowed object, Borrowed expected) noexcept {
  const Owned expected_name = qualname_text(expected);
  if (!expected_name) return fetch();
  if (object.get() == Py_None) {
    // None is named by its value; the general path below would print its type name, 'NoneType'.
    return type_error_formatted("'None' is not an instance of '%U'", expected_name.get());
  }
  const Owned object_name = qualname_text(Borrowed(Py_TYPE(object.get())));
  if (!object_name) return fetch();
  return type_error_formatted("'%U' object is not an instance of '%U'", object_name.get(),
                              expected_name.get());
}

PendingError PendingError::type_error_formatted(const char* format, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  PendingError error = formatted(Kind::Message, PyExc_TypeError, format, arguments);
  va_end(arguments);
  return error;
}

PendingError PendingError::memory_error() noexcept { return PendingError(Kind::NoMemory); }

PendingError PendingError::internal_failure(const char* literal) noexcept {
  return with_literal(Kind::Internal, nullptr, literal);
}

PendingError PendingError::internal_failure_formatted(const char* format, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  PendingError error = formatted(Kind::Internal, nullptr, format, arguments);
  va_end(arguments);
  return error;
}

PendingError PendingError::fetch() noexcept {
  Owned exception = take_exception();
  // An interpreter call can report failure without setting an exception; this still yields a real
  // error, never an empty one.
  if (!exception) return internal_failure(NULL_OBJECT_MESSAGE);
  return PendingError(Kind::Fetched, nullptr, std::move(exception));
}

void PendingError::as_internal_fault(FixedText& fault) noexcept {
  if (kind_ != Kind::Internal) return;
  // Moving the payload out leaves `payload_` empty, as an `Owned` cannot be reassigned. The old
  // message is released on return, after the fields below have their new values.
  const Owned dropped(std::move(payload_));
  kind_ = Kind::Fixed;
  type_ = PyExc_RuntimeError;
  // `text_` shares storage with `literal_`, so this write overwrites any literal and is valid only
  // together with the new kind.
  text_ = &fault;
}

}  // namespace tarv::boundary
