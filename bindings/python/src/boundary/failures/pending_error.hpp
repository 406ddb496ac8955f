// A failure on its way to the boundary, not yet an exception.
#pragma once

#include <cstdint>

#include "boundary/references/python.hpp"
#include "boundary/references/ref.hpp"
#include "engine/fault.hpp"

namespace tarv::boundary {

class FixedText;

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
  PendingError(PendingError&& other) noexcept;
  PendingError& operator=(PendingError&&) = delete;
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
  // A moved-from PendingError holds nothing, so only the check is inline.
  ~PendingError() noexcept(false) {
    if (TARV_UNLIKELY(kind_ != Kind::None)) clear();
  }

  // Each factory is named for the exception it stands for, and takes what its message is made of.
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
  // TypeError: `object` is not an instance of `expected`, formatted when raised.
  [[gnu::cold]] static PendingError type_mismatch(Borrowed object, Borrowed expected) noexcept;
  // TypeError with a message already built (call binding).
  [[gnu::cold]] static PendingError type_error(Owned message) noexcept;
  // RuntimeError("An error occurred while initializing class <class_name>") whose cause is the
  // interpreter's error that `cause` holds; `class_name` is a literal.
  [[gnu::cold]] static PendingError class_build_error(const char* class_name,
                                                      PendingError&& cause) noexcept;
  // RuntimeError with the internal-fault message.
  [[gnu::cold]] static PendingError internal_fault() noexcept;
  // MemoryError, for the module's own records.
  [[gnu::cold]] static PendingError memory_error() noexcept;
  // Takes the interpreter's current error indicator (see take_exception). Normalising the
  // exception can run Python code, so this may unwind an ending thread.
  [[gnu::cold]] static PendingError fetch();

  // The exception of an error fetched from the interpreter, taken out of it; nothing for any other
  // kind, which has no exception object until it is raised.
  [[nodiscard]] Owned take_fetched() && noexcept;

  // Whether this is an interpreter failure that came without an exception.
  [[nodiscard]] bool reported_nothing() const noexcept { return kind_ == Kind::FetchedNothing; }

  // Adds the note "while processing '<argument>'" when raised.
  PendingError with_note(const char* argument) && noexcept {
    note_ = argument;
    return std::move(*this);
  }

 private:
  // Raising reads every kind's data (raising.cpp).
  friend void raise_error(PendingError&& error) noexcept(false);

  PendingError() noexcept {}

  enum class Kind : std::uint8_t {
    None,  // moved from: holds nothing and is never raised
    Authorization,
    ValueCode,
    ValueText,
    ImportLiteral,
    RuntimeLiteral,
    TypeMismatch,
    Message,
    ClassBuild,
    InternalFault,
    NoMemory,
    Fetched,
    FetchedNothing,
  };

  // The objects an error holds: the object and the expected type, the message, or the fetched
  // exception (the cause, for a class build). Alive only for the kinds that need it.
  struct Payload {
    Owned first, second;
  };

  static bool has_payload(Kind kind) noexcept {
    return kind == Kind::TypeMismatch || kind == Kind::Message || kind == Kind::ClassBuild ||
           kind == Kind::Fetched;
  }
  static PendingError with_payload(Kind kind, Owned first, Owned second = {}) noexcept;
  static PendingError without_payload(Kind kind) noexcept;

  // Releases whatever the error holds and makes it empty.
  void clear() noexcept(false);

  Kind kind_ = Kind::None;
  engine::FaultCode code_ = engine::FaultCode::InvalidKind;
  FixedText* text_ = nullptr;
  const char* literal_ = nullptr;
  const char* note_ = nullptr;
  union {
    Payload payload_;
  };
};

// The one capture of the interpreter's error indicator: the pending exception, normalised into one
// object that carries its traceback, or nothing if none is pending. The indicator is cleared.
[[gnu::cold]] Owned take_exception();
// Sets the interpreter's error indicator to `exception` (from take_exception).
void restore_exception(Owned exception) noexcept;

}  // namespace tarv::boundary
