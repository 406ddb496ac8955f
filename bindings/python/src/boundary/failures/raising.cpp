#include "boundary/failures/raising.hpp"

#include <cstddef>
#include <iterator>
#include <utility>

#include "boundary/failures/exception_types.hpp"
#include "boundary/failures/fixed_text.hpp"
#include "boundary/failures/internal_failure.hpp"
#include "boundary/failures/outcome.hpp"
#include "boundary/failures/pending_error.hpp"
#include "boundary/references/interpreter.hpp"
#include "boundary/references/python.hpp"
#include "boundary/references/ref.hpp"
#include "boundary/threads/thread_end.hpp"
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

FixedText* const FAULT_TEXTS =
    fault_texts_for(std::make_index_sequence<std::size(engine::FAULT_MESSAGES)>());

FixedText g_internal_fault_text("The proof engine suffered an internal fault");

FixedText& fault_text(engine::FaultCode code) noexcept {
  return FAULT_TEXTS[static_cast<std::size_t>(code)];
}

// The type's qualified name, or a stand-in when it has none.
Outcome<Owned> qualname_text(Borrowed type) {
  Outcome<Owned> name = result_of(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type.get())));
  if (name) return name;
  PyErr_Clear();
  return result_of(PyUnicode_FromString("<failed to extract type name>"));
}

// Makes the TypeError message for an object that is not an instance of `expected`.
Outcome<Owned> type_mismatch_message(Borrowed object, Borrowed expected) {
  TARV_TRY_LET(Owned expected_name, qualname_text(expected));
  if (object.get() == Py_None) {
    return result_of(
        PyUnicode_FromFormat("'None' is not an instance of '%U'", expected_name.get()));
  }
  TARV_TRY_LET(Owned object_name, qualname_text(Borrowed(Py_TYPE(object.get()))));
  return result_of(PyUnicode_FromFormat("'%U' object is not an instance of '%U'", object_name.get(),
                                        expected_name.get()));
}

// Raises `type(text)`. The execution step made every text before it published anything that
// raises one, so a text without its str is a broken expectation.
void set_error_text(Borrowed type, const FixedText& text) noexcept(false) {
  Borrowed message = text.str();
  if (TARV_UNLIKELY(!message)) {
    raise_internal_failure("a fixed message was raised before the module made it");
    return;
  }
  call_interpreter([&] { PyErr_SetObject(type.get(), message.get()); });
}

// RuntimeError for a class whose type could not be built, chained to the interpreter's error.
void raise_class_build_error(const char* class_name, Owned cause) {
  PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", class_name);
  if (!cause) return;
  if (Owned error = take_exception()) {
    PyException_SetCause(error.get(), cause.hand_over());  // steals the cause
    restore_exception(std::move(error));
  }
}

}  // namespace

void raise_error(PendingError&& error) noexcept(false) {
  using Kind = PendingError::Kind;
  PendingError owned(std::move(error));
  switch (owned.kind_) {
    case Kind::None:
      // Only a moved-from error is empty, and nothing raises one.
      __builtin_unreachable();
    case Kind::Authorization:
      set_error_text(required_type(authorization_error_type()), fault_text(owned.code_));
      break;
    case Kind::ValueCode:
      set_error_text(PyExc_ValueError, fault_text(owned.code_));
      break;
    case Kind::ValueText:
      set_error_text(PyExc_ValueError, *owned.text_);
      break;
    case Kind::ImportLiteral:
      PyErr_SetString(PyExc_ImportError, owned.literal_);
      break;
    case Kind::RuntimeLiteral:
      PyErr_SetString(PyExc_RuntimeError, owned.literal_);
      break;
    case Kind::ClassBuild:
      raise_class_build_error(owned.literal_, std::move(owned.payload_.first));
      break;
    case Kind::TypeMismatch: {
      Outcome<Owned> message =
          type_mismatch_message(owned.payload_.first.borrowed(), owned.payload_.second.borrowed());
      if (!message) {
        raise_error(std::move(message).error());
      } else {
        call_interpreter([&] { PyErr_SetObject(PyExc_TypeError, message->get()); });
      }
      break;
    }
    case Kind::Message:
      call_interpreter([&] { PyErr_SetObject(PyExc_TypeError, owned.payload_.first.get()); });
      break;
    case Kind::InternalFault:
      set_error_text(PyExc_RuntimeError, g_internal_fault_text);
      break;
    case Kind::NoMemory:
      PyErr_NoMemory();
      break;
    case Kind::Fetched:
      restore_exception(std::move(owned.payload_.first));
      break;
    case Kind::FetchedNothing:
      // The interpreter reported a failure without an exception.
      raise_internal_failure(NULL_OBJECT_MESSAGE);
      break;
  }
  const char* note = owned.note_;
  owned.clear();
  if (note == nullptr) return;
  // The note rides on the exception object itself, so the error is normalised first. A note that
  // cannot be added is dropped; the error itself stays as it was.
  Owned exception = take_exception();
  if (!exception) return;
  if (Outcome<Owned> text = result_of(PyUnicode_FromFormat("while processing '%s'", note))) {
    Outcome<Owned> added = result_of(call_interpreter(
        [&] { return PyObject_CallMethod(exception.get(), "add_note", "O", text->get()); }));
  }
  restore_exception(std::move(exception));
}

void raise_internal_failure(const char* message) {
  // The type is made by the module's execution step, so normally nothing is created here.
  Outcome<Borrowed> type = internal_failure_type();
  if (!type) fatal("tarv: internal failure while reporting an internal failure");
  Outcome<Owned> text = result_of(PyUnicode_FromString(message));
  if (!text) {
    // Out of memory for the message itself: MemoryError needs no allocation and says what
    // happened.
    PyErr_NoMemory();
    return;
  }
  call_interpreter([&] { PyErr_SetObject(type->get(), text->get()); });
}

Owned exception_of(PendingError&& error) {
  if (error.reported_nothing()) return {};
  raise_error(std::move(error));
  return take_exception();
}

void fail_unexpected(PendingError&& error, const InternalFailure& failure) {
  // A failure without an exception leaves nothing to report.
  if (Owned exception = exception_of(std::move(error))) {
    restore_exception(std::move(exception));
    call_interpreter([] { PyErr_WriteUnraisable(nullptr); });
  }
  throw failure;
}

}  // namespace tarv::boundary
