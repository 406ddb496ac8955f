/*
 * Carries a failure as a movable value until it can be handed to the interpreter as the current
 * exception. The factory functions record a kind and the little it needs: a fault code, a pointer
 * to a fixed text, or up to three owned references. Message text that depends on the objects
 * involved is built only on raising. raise() sets the exception through raise_unnoted(), empties
 * the value and then attaches the note, if there is one. The kind alone tells whether the payload
 * holds live references, so the two must change together.
 */
#include "boundary/pending_error.hpp"

#include <iterator>

#include "boundary/exception_types.hpp"
#include "boundary/internal_failure.hpp"

namespace tarv::boundary {
namespace {

// Returns a new reference, or null with an error set when even the fallback text cannot be made.
// The failed lookup's error is cleared first, so that it is not pending while the message is
// built.
PyObject* qualname_text(PyTypeObject* type) {
  PyObject* name = PyType_GetQualName(type);
  if (name == nullptr) {
    PyErr_Clear();
    name = PyUnicode_FromString("<failed to extract type name>");
  }
  return name;
}

// Makes the TypeError message for an object that is not an instance of `expected`.
PyObject* type_mismatch_message(PyObject* object, PyTypeObject* expected) {
  Owned expected_name = Owned::steal(qualname_text(expected));
  if (!expected_name) return nullptr;
  // None is named by its value, not its type: for an expected int it gives "'None' is not an
  // instance of 'int'", while a str gives "'str' object is not an instance of 'int'".
  if (object == Py_None) {
    return PyUnicode_FromFormat("'None' is not an instance of '%U'", expected_name.get());
  }
  Owned object_name = Owned::steal(qualname_text(Py_TYPE(object)));
  if (!object_name) return nullptr;
  return PyUnicode_FromFormat("'%U' object is not an instance of '%U'", object_name.get(),
                              expected_name.get());
}

// fault_text() indexes this table by the numeric value of the code, so the entries must stand in
// the order of the enumeration. The assertion below compares only the counts.
FixedText g_fault_texts[] = {
    FixedText(engine::fault_message(engine::FaultCode::InvalidKind)),
    FixedText(engine::fault_message(engine::FaultCode::TooManySubjects)),
    FixedText(engine::fault_message(engine::FaultCode::OutOfScope)),
    FixedText(engine::fault_message(engine::FaultCode::WrongAuthority)),
    FixedText(engine::fault_message(engine::FaultCode::SubjectMismatch)),
};
static_assert(std::size(g_fault_texts) == std::size(engine::kFaultMessages));

FixedText g_internal_fault_text("The proof engine suffered an internal fault");

// Raises `type(text)`. The execution step made every text before it published anything that
// raises one, so a text without its str is a broken expectation.
void set_error_text(PyObject* type, const FixedText& text) noexcept(false) {
  Borrowed message = text.get();
  if (TARV_UNLIKELY(!message)) {
    raise_internal_failure("a fixed message was raised before the module made it");
    return;
  }
  call_interpreter([&] { PyErr_SetObject(type, message.get()); });
}

FixedText& fault_text(engine::FaultCode code) noexcept {
  return g_fault_texts[static_cast<std::size_t>(code)];
}

}  // namespace

// Takes the current error off the thread as one exception object, or returns nothing when no error
// is set. Normalising may replace all three pointers, so they get owners only afterwards. The
// traceback is fetched apart from the exception and is stored on it here, where
// restore_exception() reads it back.
Owned take_exception() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {};
  call_interpreter([&] { PyErr_NormalizeException(&type, &value, &traceback); });
  Owned owned_type = Owned::steal(type);
  Owned exception = Owned::steal(value);
  Owned owned_traceback = Owned::steal(traceback);
  if (exception && owned_traceback) {
    PyException_SetTraceback(exception.get(), owned_traceback.get());
  }
  return exception;
}

// Needs a non-empty exception, as its type is read from the object. PyErr_Restore takes over three
// references: the released value, the type, which is only borrowed and so is counted up first, and
// the traceback, which PyException_GetTraceback returns as a new reference or null.
void restore_exception(Owned exception) noexcept {
  PyObject* value = exception.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
}

// The payload is raw storage unless the kind says otherwise, so it is constructed in place only
// then. The source's payload is destroyed at once and its kind reset, so a later clear() on it
// finds nothing to destroy.
PendingError::PendingError(PendingError&& other) noexcept
    : kind_(other.kind_), code_(other.code_), text_(other.text_), note_(other.note_) {
  if (has_payload(kind_)) {
    ::new (&payload_) Payload{std::move(other.payload_.first), std::move(other.payload_.second),
                              std::move(other.payload_.third)};
    other.payload_.~Payload();
  }
  other.kind_ = Kind::None;
}

// clear() ends the old payload before a new object is constructed over this one. Without the self
// test, that would destroy the very error being moved.
PendingError& PendingError::operator=(PendingError&& other) noexcept(false) {
  if (this != &other) {
    clear();
    ::new (this) PendingError(std::move(other));
  }
  return *this;
}

// The kind is reset before the payload goes, because releasing a reference can run Python code or
// unwind the thread. Whatever happens then, the error already reads as empty and the payload is
// not destroyed twice.
void PendingError::clear() noexcept(false) {
  Kind kind = kind_;
  kind_ = Kind::None;
  note_ = nullptr;
  if (has_payload(kind)) payload_.~Payload();
}

PendingError PendingError::with_payload(Kind kind, Owned first, Owned second,
                                        Owned third) noexcept {
  PendingError error;
  error.kind_ = kind;
  ::new (&error.payload_) Payload{std::move(first), std::move(second), std::move(third)};
  return error;
}

PendingError PendingError::authorization(engine::FaultCode code) noexcept {
  PendingError error;
  error.kind_ = Kind::Authorization;
  error.code_ = code;
  return error;
}

PendingError PendingError::value_error(engine::FaultCode code) noexcept {
  PendingError error;
  error.kind_ = Kind::ValueCode;
  error.code_ = code;
  return error;
}

// Only the address is kept, so the text must outlive the error.
PendingError PendingError::value_error(FixedText& text) noexcept {
  PendingError error;
  error.kind_ = Kind::ValueText;
  error.text_ = &text;
  return error;
}

// Takes its own references to both objects, since the message is made from them only when the
// error is raised.
PendingError PendingError::type_mismatch(PyObject* object, PyTypeObject* expected) noexcept {
  return with_payload(Kind::TypeMismatch, Borrowed(object).clone(), Borrowed(expected).clone());
}

// Takes over the reference to the message. A null means that making the message failed, and the
// interpreter's error for that is carried instead.
PendingError PendingError::type_error(PyObject* message) noexcept {
  if (message == nullptr) return fetch();
  return with_payload(Kind::Message, Owned::steal(message));
}

PendingError PendingError::internal_fault() noexcept {
  PendingError error;
  error.kind_ = Kind::InternalFault;
  return error;
}

PendingError PendingError::no_memory() noexcept {
  PendingError error;
  error.kind_ = Kind::NoMemory;
  return error;
}

// Moves the interpreter's error into the value and leaves none set. The three references are kept
// as fetched, without normalising, and the value or traceback may be null.
PendingError PendingError::fetch() noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) {
    PendingError error;
    error.kind_ = Kind::FetchedNothing;
    return error;
  }
  return with_payload(Kind::Fetched, Owned::steal(type), Owned::steal(value),
                      Owned::steal(traceback));
}

void PendingError::raise_unnoted() noexcept(false) {
  switch (kind_) {
    case Kind::None:
      return;
    case Kind::Authorization:
      set_error_text(authorization_error_type().get(), fault_text(code_));
      return;
    case Kind::ValueCode:
      set_error_text(PyExc_ValueError, fault_text(code_));
      return;
    case Kind::ValueText:
      set_error_text(PyExc_ValueError, *text_);
      return;
    case Kind::TypeMismatch: {
      Owned message = Owned::steal(type_mismatch_message(
          payload_.first.get(), reinterpret_cast<PyTypeObject*>(payload_.second.get())));
      // A null message means that building it failed and left its own error set, which then stands
      // in for the TypeError.
      if (message) call_interpreter([&] { PyErr_SetObject(PyExc_TypeError, message.get()); });
      return;
    }
    case Kind::Message:
      call_interpreter([&] { PyErr_SetObject(PyExc_TypeError, payload_.first.get()); });
      return;
    case Kind::InternalFault:
      set_error_text(PyExc_RuntimeError, g_internal_fault_text);
      return;
    case Kind::NoMemory:
      PyErr_NoMemory();
      return;
    case Kind::Fetched:
      // The references are given away, but the kind stays Fetched; the clear() in raise() then
      // destroys three empty members.
      PyErr_Restore(payload_.first.release(), payload_.second.release(), payload_.third.release());
      return;
    case Kind::FetchedNothing:
      // The interpreter reported a failure without an exception.
      raise_internal_failure(kNullObjectMessage);
      return;
  }
}

void PendingError::raise() noexcept(false) {
  // Read first, because clear() resets the note.
  const char* note = note_;
  raise_unnoted();
  clear();
  if (note == nullptr) return;
  // The note rides on the exception object itself, so the error is normalised first. A note that
  // cannot be added is dropped; the error itself stays as it was.
  Owned exception = take_exception();
  if (!exception) return;
  Owned text = Owned::steal(PyUnicode_FromFormat("while processing '%s'", note));
  if (text) {
    Owned result = Owned::steal(call_interpreter(
        [&] { return PyObject_CallMethod(exception.get(), "add_note", "O", text.get()); }));
  }
  PyErr_Clear();
  restore_exception(std::move(exception));
}

}  // namespace tarv::boundary
