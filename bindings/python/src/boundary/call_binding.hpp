// Binding the arguments of a fast call to a callable's parameters.
#pragma once

#include <cstddef>
#include <span>

#include "boundary/outcome.hpp"
#include "boundary/python.hpp"
#include "boundary/ref.hpp"

namespace tarv::boundary {

// A callable's parameters. Positional parameters can be given by position or keyword and are all
// required; keyword-only parameters are all optional. Whether extra positional arguments are
// collected is a matter of whether the callable asks `bind` for them.
struct CallDescription {
  const char* owner;  // the class of a method, or null for a module function
  const char* name;
  std::span<const char* const> positional;
  std::span<const char* const> keyword_only;

  [[nodiscard]] std::size_t slot_count() const noexcept {
    return positional.size() + keyword_only.size();
  }
};

// The extra positional arguments of a collecting callable: a view of the caller's argument array,
// which stays alive for the whole call, so its elements are borrowed.
class ExtraArguments {
 public:
  class Iterator {
   public:
    explicit Iterator(PyObject* const* at) noexcept : at_(at) {}
    Borrowed operator*() const noexcept { return *at_; }
    Iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const noexcept { return at_ != other.at_; }

   private:
    PyObject* const* at_;
  };

  ExtraArguments() noexcept = default;
  ExtraArguments(PyObject* const* items, Py_ssize_t count) noexcept
      : items_(items), count_(static_cast<std::size_t>(count)) {}

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] Iterator begin() const noexcept { return Iterator(items_); }
  [[nodiscard]] Iterator end() const noexcept { return Iterator(items_ + count_); }

 private:
  PyObject* const* items_ = nullptr;
  std::size_t count_ = 0;
};

// Fills `slots` (positional parameters first, then keyword-only ones; empty where absent) or
// fails with the binding TypeError. Extra positional arguments are collected into `extra` when it
// is given, and refused when it is not.
Outcome<void> bind_slow(const CallDescription& description, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, Borrowed* slots, ExtraArguments* extra);

// The one binding of every callable. The common case, every positional parameter by position and
// no keyword, is decided inline without a call; anything else goes the general way.
inline Outcome<void> bind(const CallDescription& description, PyObject* const* args,
                          Py_ssize_t nargs, PyObject* kwnames, Borrowed* slots,
                          ExtraArguments* extra = nullptr) {
  const std::size_t positional = description.positional.size();
  const std::size_t given = static_cast<std::size_t>(nargs);
  if (TARV_LIKELY(kwnames == nullptr &&
                  (given == positional || (extra != nullptr && given > positional)))) {
    for (std::size_t i = 0; i < positional; ++i) slots[i] = args[i];
    for (std::size_t i = positional; i < description.slot_count(); ++i) slots[i] = Borrowed();
    if (extra != nullptr) {
      *extra = ExtraArguments(args + positional, nargs - static_cast<Py_ssize_t>(positional));
    }
    return {};
  }
  return bind_slow(description, args, nargs, kwnames, slots, extra);
}

}  // namespace tarv::boundary
