#include "boundary/failures/pending_error.hpp"

#include <new>
#include <utility>

#include "boundary/references/ref.hpp"
#include "boundary/threads/thread_end.hpp"
#include "engine/fault.hpp"

namespace tarv::boundary {

Owned take_exception() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {};
  call_interpreter([&] { PyErr_NormalizeException(&type, &value, &traceback); });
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
      text_(other.text_),
      literal_(other.literal_),
      note_(other.note_) {
  if (has_payload(kind_)) {
    ::new (&payload_) Payload{std::move(other.payload_.first), std::move(other.payload_.second)};
    other.payload_.~Payload();
  }
  other.kind_ = Kind::None;
}

void PendingError::clear() noexcept(false) {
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

PendingError PendingError::authorization_error(engine::FaultCode code) noexcept {
  PendingError error = without_payload(Kind::Authorization);
  error.code_ = code;
  return error;
}

PendingError PendingError::value_error(engine::FaultCode code) noexcept {
  PendingError error = without_payload(Kind::ValueCode);
  error.code_ = code;
  return error;
}

PendingError PendingError::value_error(FixedText& text) noexcept {
  PendingError error = without_payload(Kind::ValueText);
  error.text_ = &text;
  return error;
}

PendingError PendingError::import_error(const char* literal) noexcept {
  PendingError error = without_payload(Kind::ImportLiteral);
  error.literal_ = literal;
  return error;
}

PendingError PendingError::runtime_error(const char* literal) noexcept {
  PendingError error = without_payload(Kind::RuntimeLiteral);
  error.literal_ = literal;
  return error;
}

PendingError PendingError::type_mismatch(Borrowed object, Borrowed expected) noexcept {
  return with_payload(Kind::TypeMismatch, object.clone(), expected.clone());
}

PendingError PendingError::type_error(Owned message) noexcept {
  return with_payload(Kind::Message, std::move(message));
}

PendingError PendingError::class_build_error(const char* class_name,
                                             PendingError&& cause) noexcept {
  PendingError error = with_payload(Kind::ClassBuild, std::move(cause).take_fetched());
  error.literal_ = class_name;
  return error;
}

PendingError PendingError::internal_fault() noexcept {
  return without_payload(Kind::InternalFault);
}

PendingError PendingError::memory_error() noexcept { return without_payload(Kind::NoMemory); }

Owned PendingError::take_fetched() && noexcept {
  if (kind_ != Kind::Fetched) return {};
  return std::move(payload_.first);
}

PendingError PendingError::fetch() {
  Owned exception = take_exception();
  if (!exception) return without_payload(Kind::FetchedNothing);
  return with_payload(Kind::Fetched, std::move(exception));
}

}  // namespace tarv::boundary
