// Binding the arguments of a fast call to a callable's parameters.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "boundary/outcome.hpp"
#include "boundary/python.hpp"
#include "boundary/ref.hpp"

namespace tarv::boundary {

// A callable's parameters. Positional parameters can be given by position or keyword and are all
// required; keyword-only parameters are all optional. A collecting callable (`*about`) takes any
// number of extra positional arguments; any other refuses them.
struct CallDescription {
  const char* owner;  // the class of a method, or null for a module function
  const char* name;
  std::span<const char* const> positional;
  std::span<const char* const> keyword_only;
  bool collects_extra = false;

  [[nodiscard]] constexpr std::size_t slot_count() const noexcept {
    return positional.size() + keyword_only.size();
  }
};

// The arguments of one fast call as the interpreter passes them, all borrowed from the caller for
// the whole call: the positional ones, then the values of the keywords named in `kwnames`.
struct FastCall {
  PyObject* const* args;
  Py_ssize_t nargs;
  PyObject* kwnames;  // null when no keyword was given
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

// What a callable's body is given: one slot per parameter (positional parameters first, then
// keyword-only ones; empty where absent) and, for a collecting callable, the extra arguments.
// The extra arguments come first: the inline binding then writes the first slot apart from the
// view's pointer, which spares `require` a few instructions.
template <std::size_t Slots>
struct BoundArguments {
  ExtraArguments extra;
  std::array<Borrowed, Slots> slots;
};

// Fills `slots` (empty as given) and `extra` for any call the inline path does not decide, or
// fails with the binding TypeError. The call comes in its three parts, each in a register.
[[gnu::cold]] Outcome<void> bind_slow(const CallDescription& description, PyObject* const* args,
                                      Py_ssize_t nargs, PyObject* kwnames,
                                      std::span<Borrowed> slots, ExtraArguments& extra);

// Binds one call: fills `bound`, which comes empty, or fails with the binding TypeError. The
// common case, every positional parameter by position and no keyword, is decided inline without
// a call; anything else goes the general way. Callables use it through `enter_bound`
// (entry_frame.hpp), which hands the body what this fills.
template <const CallDescription& Description>
[[gnu::always_inline]] inline Outcome<void> bind(FastCall call,
                                                 BoundArguments<Description.slot_count()>& bound) {
  constexpr std::size_t POSITIONAL = Description.positional.size();
  const auto given = static_cast<std::size_t>(call.nargs);
  if (TARV_LIKELY(call.kwnames == nullptr &&
                  (given == POSITIONAL || (Description.collects_extra && given > POSITIONAL)))) {
    for (std::size_t i = 0; i < POSITIONAL; ++i) bound.slots[i] = call.args[i];
    if constexpr (Description.collects_extra) {
      bound.extra =
          ExtraArguments(call.args + POSITIONAL, call.nargs - static_cast<Py_ssize_t>(POSITIONAL));
    }
    return {};
  }
  return bind_slow(Description, call.args, call.nargs, call.kwnames, bound.slots, bound.extra);
}

}  // namespace tarv::boundary
