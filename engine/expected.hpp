// A result, or the failure that took its place.
#pragma once

#include <cassert>
#include <new>
#include <type_traits>
#include <utility>

namespace tarv::engine {

// Exactly one of the value and the error is alive: a success never builds or destroys an error,
// and the error can be read only after the result was seen to be a failure. The value need not be
// default-constructible. Ignoring a result is a compile-time warning.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;

  Expected(T value) noexcept : ok_(true) {
    ::new (static_cast<void*>(&value_)) T(std::move(value));
  }
  Expected(E error) noexcept : ok_(false) {
    ::new (static_cast<void*>(&error_)) E(std::move(error));
  }
  Expected(Expected&& other) noexcept : ok_(other.ok_) {
    if (ok_) {
      ::new (static_cast<void*>(&value_)) T(std::move(other.value_));
    } else {
      ::new (static_cast<void*>(&error_)) E(std::move(other.error_));
    }
  }
  Expected(const Expected&) = delete;
  Expected& operator=(const Expected&) = delete;
  Expected& operator=(Expected&&) = delete;
  ~Expected() {
    if (ok_) {
      value_.~T();
    } else {
      error_.~E();
    }
  }

  // Whether this is a success.
  explicit operator bool() const noexcept { return ok_; }

  // The value or the error, by reference; on an rvalue (`std::move(result).error()`), ready to be
  // moved into another result, which is how a failure is passed up in one line.
  T& value() & noexcept {
    assert(ok_);
    return value_;
  }
  [[nodiscard]] const T& value() const& noexcept {
    assert(ok_);
    return value_;
  }
  [[nodiscard]] T&& value() && noexcept {
    assert(ok_);
    return std::move(value_);
  }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }
  T& operator*() noexcept { return value(); }
  const T& operator*() const noexcept { return value(); }

  E& error() & noexcept {
    assert(!ok_);
    return error_;
  }
  [[nodiscard]] const E& error() const& noexcept {
    assert(!ok_);
    return error_;
  }
  [[nodiscard]] E&& error() && noexcept {
    assert(!ok_);
    return std::move(error_);
  }

 private:
  union {
    T value_;
    E error_;
  };
  bool ok_;
};

// The form with no value: success, or the error. It is the full form over an empty value, with
// the value's accessors hidden.
struct Nothing {};

template <class E>
class [[nodiscard]] Expected<void, E> : private Expected<Nothing, E> {
  using Full = Expected<Nothing, E>;

 public:
  using value_type = void;

  Expected() noexcept : Full(Nothing{}) {}
  Expected(E error) noexcept : Full(std::move(error)) {}
  Expected(Expected&&) = default;

  using Full::error;
  using Full::operator bool;
};

}  // namespace tarv::engine
