// Binding the arguments of a fast call to a callable's parameters.
#pragma once

#include <span>

#include "boundary/pending_error.hpp"
#include "boundary/python.hpp"

namespace tarv::boundary {

// A callable's parameters. Positional parameters can be given by position or keyword and are all
// required; keyword-only parameters are all optional. Whether extra positional arguments are
// collected is a matter of which binding function the callable uses.
struct CallDescription {
  const char* owner;  // the class of a method, or null for a module function
  const char* name;
  std::span<const char* const> positional;
  std::span<const char* const> keyword_only;

  std::size_t slot_count() const noexcept { return positional.size() + keyword_only.size(); }
};

// The extra positional arguments of a collecting callable: a view of the caller's argument array,
// which stays alive for the whole call.
struct ExtraArguments {
  PyObject* const* items = nullptr;
  Py_ssize_t count = 0;

  std::span<PyObject* const> span() const noexcept {
    return {items, static_cast<std::size_t>(count)};
  }
};

// Fills `slots` (positional parameters first, then keyword-only ones; borrowed references, null
// where absent) or returns the binding TypeError. Extra positional arguments are refused.
PendingError bind(const CallDescription& description, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, PyObject** slots);

// As `bind`, but extra positional arguments are collected into `extra`.
PendingError bind_collecting(const CallDescription& description, PyObject* const* args,
                             Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
                             ExtraArguments& extra);

// The common case of exactly the positional parameters, by position: no keyword, nothing extra.
inline bool bind_exact(const CallDescription& description, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, PyObject** slots) noexcept {
  if (kwnames != nullptr || static_cast<std::size_t>(nargs) != description.positional.size()) {
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  for (std::size_t i = description.positional.size(); i < description.slot_count(); ++i) {
    slots[i] = nullptr;
  }
  return true;
}

// Binds with the fast path first.
inline PendingError bind_fast(const CallDescription& description, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
  if (TARV_LIKELY(bind_exact(description, args, nargs, kwnames, slots))) return {};
  return bind(description, args, nargs, kwnames, slots);
}

}  // namespace tarv::boundary
