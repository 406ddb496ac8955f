/*
 * Builds, moves and empties the deferred errors that stand for a failure until it is raised, and
 * moves exceptions between the interpreter's error indicator and owned references. The factories
 * go through a few private makers, which record a kind and the data that kind needs. That kind
 * also decides whether the payload in the union is alive, so moving and clearing consult it before
 * touching the payload. Fixed texts are referred to by pointer, while objects are held by owned
 * references.
 */
#include "boundary/failures/pending_error.hpp"

#include <cstdarg>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>

#include "boundary/failures/fixed_text.hpp"
#include "boundary/references/python.hpp"
#include "boundary/references/ref.hpp"
#include "engine/fault.hpp"

namespace tarv::boundary {
namespace {

// One text per row of the engine's message table, in its order.
template <std::size_t... Codes>
FixedText g_fault_texts_of[] = {FixedText(engine::FAULT_MESSAGES[Codes])...};

template <std::size_t... Codes>
constexpr FixedText* fault_texts_for(std::index_sequence<Codes...> /*codes*/) noexcept {
  return g_fault_texts_of<Codes...>;
}

// The sequence runs over the table's row numbers: three rows would give Codes 0, 1, 2, so the text
// at index 2 is that of row 2.
FixedText* const FAULT_TEXTS =
    fault_texts_for(std::make_index_sequence<std::size(engine::FAULT_MESSAGES)>());

FixedText g_internal_fault_text("The proof engine suffered an internal fault");

FixedText& fault_text(engine::FaultCode code) noexcept {
  // The index is unchecked: `code` must be below the number of rows in the table.
  return FAULT_TEXTS[static_cast<std::size_t>(code)];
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
  // The fetched traceback is separate from the exception; attaching it lets restore_exception find
  // it again.
  if (exception && owned_traceback) {
    PyException_SetTraceback(exception.get(), owned_traceback.get());
  }
  return exception;
}

// `exception` must not be empty, since its type is read from the object.
void restore_exception(Owned exception) noexcept {
  PyObject* value = exception.hand_over();
  // PyErr_Restore steals three references: a new one to the type, the one handed over, and the new
  // one (or null) from PyException_GetTraceback.
  PyErr_Restore(Borrowed(Py_TYPE(value)).clone().hand_over(), value,
                PyException_GetTraceback(value));
}

PendingError::PendingError(PendingError&& other) noexcept
    : kind_(other.kind_), type_(other.type_), text_(other.text_), note_(other.note_) {
  if (has_payload(kind_)) {
    ::new (&payload_) Payload{std::move(other.payload_.first), std::move(other.payload_.second)};
    // Once its kind is None the source's destructor skips the payload, so the moved-from payload
    // is destroyed here.
    other.payload_.~Payload();
  }
  other.kind_ = Kind::None;
}

void PendingError::clear() noexcept {
  Kind kind = kind_;
  // Emptied before the payload goes, because dropping a last reference can run Python code; the
  // kind is kept aside to decide on the release.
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

// Keeps only the address of `text`, which must outlive the error.
PendingError PendingError::with_text(Kind kind, PyObject* type, FixedText& text) noexcept {
  PendingError error = without_payload(kind);
  error.type_ = type;
  error.text_ = &text;
  return error;
}

PendingError PendingError::with_literal(Kind kind, PyObject* type, const char* literal) noexcept {
  // An Internal error gets a payload even with a literal, here an empty one, because
  // internal_failure_formatted stores its message there under the same kind.
  PendingError error = kind == Kind::Internal ? with_payload(kind, {}) : without_payload(kind);
  error.type_ = type;
  error.literal_ = literal;
  return error;
}

PendingError PendingError::authorization_error(engine::FaultCode code) noexcept {
  // Running out of memory becomes MemoryError instead of a text from the table.
  if (TARV_UNLIKELY(code == engine::FaultCode::NoMemory)) return memory_error();
  return with_text(Kind::Refusal, nullptr, fault_text(code));
}

PendingError PendingError::value_error(engine::FaultCode code) noexcept {
  if (TARV_UNLIKELY(code == engine::FaultCode::NoMemory)) return memory_error();
  return value_error(fault_text(code));
}

PendingError PendingError::value_error(FixedText& text) noexcept {
  return with_text(Kind::Fixed, PyExc_ValueError, text);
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
    // The failure now travels in the returned error, so the indicator must not stay set as well.
    PyErr_Clear();
    return memory_error();
  }
  return with_payload(Kind::Internal, Owned::adopt(message));
}

PendingError PendingError::fetch() noexcept {
  Owned exception = take_exception();
  // A call can report failure without setting an exception; that becomes an internal failure.
  if (!exception) return internal_failure(NULL_OBJECT_MESSAGE);
  return with_payload(Kind::Fetched, std::move(exception));
}

void PendingError::as_internal_fault() noexcept {
  if (kind_ != Kind::Internal) return;
  // clear() also drops the note, so it is saved first and put back on the new error.
  const char* note = note_;
  clear();
  kind_ = Kind::Fixed;
  type_ = PyExc_RuntimeError;
  text_ = &g_internal_fault_text;
  note_ = note;
}

}  // namespace tarv::boundary
