#include "boundary/core/pending_error.hpp"

#include <cstdarg>
#include <new>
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

PendingError::PendingError(PendingError&& other) noexcept
    : kind_(other.kind_),
      code_(other.code_),
      type_(other.type_),
      text_(other.text_),
      note_(other.note_) {
  if (has_payload(kind_)) {
    ::new (&payload_) Payload{std::move(other.payload_.first), std::move(other.payload_.second)};
    other.payload_.~Payload();
  }
  other.kind_ = Kind::None;
}

void PendingError::clear() noexcept {
  Kind kind = kind_;
  kind_ = Kind::None;
  note_ = nullptr;
  if (has_payload(kind)) payload_.~Payload();
}

PendingError PendingError::with_payload(Kind kind, Owned first, Owned second) noexcept {
  PendingError error;
  error.kind_ = kind;
  ::new (&error.payload_) Payload{std::move(first), std::move(second)};
  return error;
}

PendingError PendingError::without_payload(Kind kind) noexcept {
  PendingError error;
  error.kind_ = kind;
  return error;
}

PendingError PendingError::with_code(Kind kind, PyObject* type, engine::FaultCode code) noexcept {
  PendingError error = without_payload(kind);
  error.type_ = type;
  error.code_ = code;
  return error;
}

PendingError PendingError::with_literal(Kind kind, PyObject* type, const char* literal) noexcept {
  PendingError error = kind == Kind::Internal ? with_payload(kind, {}) : without_payload(kind);
  error.type_ = type;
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
  PendingError error = without_payload(Kind::Fixed);
  error.type_ = PyExc_ValueError;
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
  return with_payload(Kind::TypeMismatch, object.clone(), expected.clone());
}

PendingError PendingError::type_error(Owned message) noexcept {
  return with_payload(Kind::Message, std::move(message));
}

PendingError PendingError::type_error(const char* literal) noexcept {
  return with_literal(Kind::Literal, PyExc_TypeError, literal);
}

PendingError PendingError::memory_error() noexcept { return without_payload(Kind::NoMemory); }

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
  return with_payload(Kind::Internal, Owned::adopt(message));
}

PendingError PendingError::fetch() noexcept {
  Owned exception = take_exception();
  if (!exception) return internal_failure(NULL_OBJECT_MESSAGE);
  return with_payload(Kind::Fetched, std::move(exception));
}

void PendingError::as_internal_fault(FixedText& fault) noexcept {
  if (kind_ != Kind::Internal) return;
  const char* note = note_;
  clear();
  kind_ = Kind::Fixed;
  type_ = PyExc_RuntimeError;
  text_ = &fault;
  note_ = note;
}

}  // namespace tarv::boundary
