// A failure on its way to the boundary, not yet an exception: the one carrier of every failure in
// the module, from the engine's refusals to the module's own broken expectations.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <utility>

#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "engine/fault.hpp"

namespace tarv::boundary {

class FixedText;

// The message of an object the interpreter did not make, and of a failure it reported without an
// exception.
inline constexpr const char* NULL_OBJECT_MESSAGE = "PyObject pointer is null";

// Holds what is needed to raise one exception: either the makings of an error the module detected
// itself (deferred: built into an exception object only when raised) or an error the interpreter
// already raised (fetched). It owns its data; dropping it unraised releases that data and raises
// nothing. It always stands for a failure; success is the other side of an Outcome. Only
// `raise_error` (raising.hpp) turns it into the interpreter's error.
//
// The makers of the errors that no measured path raises, and everything that raises, are marked
// cold, as are the binding's general path and the building of types: the optimiser's budget for
// inlining, which this small library uses up, then goes to the paths that run.
class [[nodiscard]] PendingError {
 public:
  PendingError(PendingError&& other) noexcept = default;
  PendingError& operator=(PendingError&&) = delete;
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
  ~PendingError() = default;

  // Each factory is named for the exception it stands for, and takes what its message is made of.
  // The factories that take a FaultCode also take NoMemory, which any engine step may give, and
  // stand for MemoryError then. A formatted message is made now, as PyUnicode_FromFormat makes
  // it; the interpreter's error stands in when it cannot be made.
  // AuthorizationError carrying the message of `code` (codes 1 to 4).
  static PendingError authorization_error(engine::FaultCode code) noexcept;
  // ValueError carrying the message of `code`.
  static PendingError value_error(engine::FaultCode code) noexcept;
  // ValueError with a fixed text.
  static PendingError value_error(FixedText& text) noexcept;
  // ImportError with a literal text, for a refusal made before the module's fixed texts exist.
  [[gnu::cold]] static PendingError import_error(const char* literal) noexcept;
  // RuntimeError with a literal text.
  [[gnu::cold]] static PendingError runtime_error(const char* literal) noexcept;
  // TypeError: `object` is not an instance of `expected`.
  [[gnu::cold]] static PendingError type_mismatch(Borrowed object, Borrowed expected) noexcept;
  // TypeError with a formatted message.
  [[gnu::cold]] static PendingError type_error_formatted(const char* format, ...) noexcept;
  // MemoryError, for the module's own records.
  [[gnu::cold]] static PendingError memory_error() noexcept;
  // The internal-failure exception with a literal message: a broken expectation of the module's
  // own code. Inside the internal-fault guard it becomes the internal fault (`as_internal_fault`).
  [[gnu::cold]] static PendingError internal_failure(const char* literal) noexcept;
  // The same with a formatted message.
  [[gnu::cold]] static PendingError internal_failure_formatted(const char* format, ...) noexcept;
  // Takes the interpreter's current error indicator (see take_exception); an interpreter failure
  // that came without an exception is an internal failure with NULL_OBJECT_MESSAGE.
  [[gnu::cold]] static PendingError fetch() noexcept;

  // Whether this is an internal failure.
  [[nodiscard]] bool is_internal_failure() const noexcept { return kind_ == Kind::Internal; }
  // Turns an internal failure into RuntimeError with `fault`, the internal-fault message, dropping
  // its own message; leaves every other failure as it is.
  [[gnu::cold]] void as_internal_fault(FixedText& fault) noexcept;

  // Adds the note "while processing '<argument>'" when raised.
  PendingError with_note(const char* argument) && noexcept {
    note_ = argument;
    return std::move(*this);
  }

 private:
  // Raising reads every kind's data (raising.cpp).
  friend void raise_error(PendingError&& error) noexcept;

  enum class Kind : std::uint8_t {
    Coded,     // `type_` with the message of `code_`; AuthorizationError when `type_` is null
    Fixed,     // `type_` with `text_`
    Literal,   // `type_` with `literal_`
    Message,   // `type_` with the payload's message
    NoMemory,  // MemoryError
    Fetched,   // the payload's exception, raised by the interpreter
    Internal,  // the internal-failure exception with the payload's message, or `literal_`
  };

  explicit PendingError(Kind kind, PyObject* type = nullptr, Owned payload = {}) noexcept
      : kind_(kind), type_(type), payload_(std::move(payload)) {}
  static PendingError with_code(PyObject* type, engine::FaultCode code) noexcept;
  static PendingError with_literal(Kind kind, PyObject* type, const char* literal) noexcept;
  static PendingError formatted(Kind kind, PyObject* type, const char* format,
                                std::va_list arguments) noexcept;

  Kind kind_;
  engine::FaultCode code_ = engine::FaultCode::InvalidKind;
  // A built-in exception type, which lives as long as the interpreter.
  PyObject* type_;
  union {
    FixedText* text_ = nullptr;
    const char* literal_;
  };
  const char* note_ = nullptr;
  // The object the error holds: the message, or the fetched exception.
  Owned payload_;
};

// The one capture of the interpreter's error indicator: the pending exception, normalised into one
// object that carries its traceback, or nothing if none is pending. The indicator is cleared.
[[gnu::cold]] Owned take_exception() noexcept;
// Sets the interpreter's error indicator to `exception` (from take_exception).
void restore_exception(Owned exception) noexcept;

}  // namespace tarv::boundary
