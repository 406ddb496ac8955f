#include "boundary/failures/raising.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

#include "boundary/core/fatal.hpp"
#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/failures/exception_types.hpp"
#include "boundary/failures/fixed_text.hpp"
#include "engine/fault.hpp"

namespace tarv::boundary {
namespace {

// One text per row of the engine's message table, and their addresses in its order.
template <std::size_t Code>
FixedText g_fault_text(engine::FAULT_MESSAGES[Code]);

template <std::size_t... Codes>
constexpr auto fault_texts_for(std::index_sequence<Codes...> /*codes*/) noexcept {
  return std::array{&g_fault_text<Codes>...};
}

constexpr auto FAULT_TEXTS =
    fault_texts_for(std::make_index_sequence<std::size(engine::FAULT_MESSAGES)>());

FixedText g_internal_fault_text("The proof engine suffered an internal fault");

FixedText& fault_text(engine::FaultCode code) noexcept {
  return *FAULT_TEXTS[static_cast<std::size_t>(code)];
}

// Raises `type(text)`. The execution step made every text before it published anything that
// raises one, so a text without its str is a broken expectation.
void set_error_text(Borrowed type, const FixedText& text) noexcept {
  Borrowed message = text.str();
  if (TARV_UNLIKELY(!message)) {
    raise_error(
        PendingError::internal_failure("a fixed message was raised before the module made it"));
    return;
  }
  PyErr_SetObject(type.get(), message.get());
}

// Raises the internal-failure exception with `message`, or with a str made of `literal`. The type
// is made by the module's execution step, so normally nothing is created here.
void set_internal_failure(Borrowed message, const char* literal) noexcept {
  Outcome<Borrowed> type = internal_failure_type();
  if (!type) fatal("tarv: internal failure while reporting an internal failure");
  Outcome<Owned> text =
      message ? Outcome<Owned>(message.clone()) : result_of(PyUnicode_FromString(literal));
  if (!text) {
    // Out of memory for the message itself: MemoryError needs no allocation and says what
    // happened.
    PyErr_NoMemory();
    return;
  }
  PyErr_SetObject(type->get(), text->get());
}

}  // namespace

void raise_error(PendingError&& error) noexcept {
  using Kind = PendingError::Kind;
  PendingError owned(std::move(error));
  switch (owned.kind_) {
    case Kind::Coded: {
      if (owned.type_ != nullptr) {
        set_error_text(owned.type_, fault_text(owned.code_));
        break;
      }
      Outcome<Borrowed> type = authorization_error_type();
      if (!type) {
        raise_error(std::move(type).error());
      } else {
        set_error_text(*type, fault_text(owned.code_));
      }
      break;
    }
    case Kind::Fixed:
      set_error_text(owned.type_, *owned.text_);
      break;
    case Kind::Literal:
      PyErr_SetString(owned.type_, owned.literal_);
      break;
    case Kind::Message:
      PyErr_SetObject(owned.type_, owned.payload_.get());
      break;
    case Kind::NoMemory:
      PyErr_NoMemory();
      break;
    case Kind::Fetched:
      restore_exception(std::move(owned.payload_));
      break;
    case Kind::Internal:
      set_internal_failure(owned.payload_.borrowed(), owned.literal_);
      break;
  }
  const char* note = owned.note_;
  if (note == nullptr) return;
  // The note rides on the exception object itself, so the error is normalised first. A note that
  // cannot be added is dropped; the error itself stays as it was.
  Owned exception = take_exception();
  if (!exception) return;
  if (Outcome<Owned> text = result_of(PyUnicode_FromFormat("while processing '%s'", note))) {
    Outcome<Owned> added =
        result_of(PyObject_CallMethod(exception.get(), "add_note", "O", text->get()));
  }
  restore_exception(std::move(exception));
}

FixedText& internal_fault_text() noexcept { return g_internal_fault_text; }

Owned exception_of(PendingError&& error) noexcept {
  raise_error(std::move(error));
  return take_exception();
}

PendingError fail_internally(PendingError&& error, const char* message) noexcept {
  if (error.is_internal_failure()) return std::move(error);
  if (Owned exception = exception_of(std::move(error))) {
    restore_exception(std::move(exception));
    PyErr_WriteUnraisable(nullptr);
  }
  return PendingError::internal_failure(message);
}

}  // namespace tarv::boundary
