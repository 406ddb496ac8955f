// A result, or the PendingError that took its place.
#pragma once

#include <new>
#include <utility>

#include "boundary/pending_error.hpp"

namespace tarv::boundary {

// Holds the value in place without requiring it to be default-constructible. The destructor may
// release interpreter objects and so is not noexcept (see Ref).
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) noexcept(false) : has_value_(true) { ::new (&value_) T(std::move(value)); }
  Outcome(PendingError error) noexcept(false) : error_(std::move(error)) {}
  Outcome(Outcome&& other) noexcept(false) : has_value_(other.has_value_), error_(std::move(other.error_)) {
    if (has_value_) ::new (&value_) T(std::move(other.value_));
  }
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  Outcome& operator=(Outcome&&) = delete;
  ~Outcome() noexcept(false) {
    if (has_value_) value_.~T();
  }

  bool ok() const noexcept { return has_value_; }
  T& value() noexcept { return value_; }
  PendingError& error() noexcept { return error_; }

 private:
  union {
    T value_;
  };
  bool has_value_ = false;
  PendingError error_;
};

}  // namespace tarv::boundary
