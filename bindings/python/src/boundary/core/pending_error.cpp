#include "boundary/core/pending_error.hpp"

#include <cstdarg>
#include <utility>

#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "engine/fault.hpp"

namespace tarv::boundary {
Owned take_exception() noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {};
  PyErr_NormalizeException(&type, &value, &traceback);
  Owned owned_type = Owned::adopt(type);
  Owned exception = Owned::adopt(value);
  Owned owned_traceback = Owned::adopt(traceback);
  if (exception && owned_traceback) {
    PyException_SetTraceback(exception.get(), owned_traceback.get());
  }
  return exception;
}

void restore_exception(Owned exception) noexcept {
  PyObject* value = exception.hand_over();
  PyErr_Restore(Borrowed(Py_TYPE(value)).clone().hand_over(), value,
                PyException_GetTraceback(value));
}

PendingError PendingError::with_code(Kind kind, PyObject* type, engine::FaultCode code) noexcept {
  PendingError error(kind, type);
  error.code_ = code;
  return error;
}

PendingError PendingError::with_literal(Kind kind, PyObject* type, const char* literal) noexcept {
  PendingError error(kind, type);
  error.literal_ = literal;
  return error;
}

PendingError PendingError::authorization_error(engine::FaultCode code) noexcept {
  if (TARV_UNLIKELY(code == engine::FaultCode::NoMemory)) return memory_error();
  return with_code(Kind::Refusal, nullptr, code);
}

PendingError PendingError::value_error(engine::FaultCode code) noexcept {
  if (TARV_UNLIKELY(code == engine::FaultCode::NoMemory)) return memory_error();
  return with_code(Kind::Coded, PyExc_ValueError, code);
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
  return PendingError(Kind::TypeMismatch, nullptr, object.clone(), expected.clone());
}

PendingError PendingError::type_error(Owned message) noexcept {
  return PendingError(Kind::Message, nullptr, std::move(message));
}

PendingError PendingError::type_error(const char* literal) noexcept {
  return with_literal(Kind::Literal, PyExc_TypeError, literal);
}

PendingError PendingError::memory_error() noexcept { return PendingError(Kind::NoMemory); }

PendingError PendingError::internal_failure(const char* literal) noexcept {
  return with_literal(Kind::Internal, nullptr, literal);
}

PendingError PendingError::internal_failure_formatted(const char* format, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, format);
  PyObject* message = PyUnicode_FromFormatV(format, arguments);
  va_end(arguments);
  if (message == nullptr) {
    PyErr_Clear();
    return memory_error();
  }
  return PendingError(Kind::Internal, nullptr, Owned::adopt(message));
}

PendingError PendingError::fetch() noexcept {
  Owned exception = take_exception();
  if (!exception) return internal_failure(NULL_OBJECT_MESSAGE);
  return PendingError(Kind::Fetched, nullptr, std::move(exception));
}

void PendingError::as_internal_fault(FixedText& fault) noexcept {
  if (kind_ != Kind::Internal) return;
  const Owned dropped(std::move(first_));
  kind_ = Kind::Fixed;
  type_ = PyExc_RuntimeError;
  text_ = &fault;
}

}  // namespace tarv::boundary
