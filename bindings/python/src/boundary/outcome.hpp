// A result, or the PendingError that took its place.
#pragma once

#include <new>
#include <utility>

#include "boundary/pending_error.hpp"

namespace tarv::boundary {

// Exactly one of the two is alive, so the common successful path never builds or destroys an
// error. The value need not be default-constructible. The destructor may release interpreter
// objects and so is not noexcept (see Ref).
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) noexcept(false) : ok_(true) { ::new (&value_) T(std::move(value)); }
  Outcome(PendingError error) noexcept(false) : ok_(false) {
    ::new (&error_) PendingError(std::move(error));
  }
  Outcome(Outcome&& other) noexcept(false) : ok_(other.ok_) {
    if (ok_) {
      ::new (&value_) T(std::move(other.value_));
    } else {
      ::new (&error_) PendingError(std::move(other.error_));
    }
  }
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  Outcome& operator=(Outcome&&) = delete;
  ~Outcome() noexcept(false) {
    if (ok_) {
      value_.~T();
    } else {
      error_.~PendingError();
    }
  }

  bool ok() const noexcept { return ok_; }
  T& value() noexcept { return value_; }
  PendingError& error() noexcept { return error_; }

 private:
  union {
    T value_;
    PendingError error_;
  };
  bool ok_;
};

}  // namespace tarv::boundary
