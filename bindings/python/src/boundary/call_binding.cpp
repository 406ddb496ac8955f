/*
 * Sorts the arguments of one call into an array with one slot per parameter, positional parameters
 * first and keyword-only ones after them. Both entry points clear the slots and copy the leading
 * positional arguments, then share the same keyword pass and the same check for empty required
 * slots. They differ only in what they do with surplus positional arguments: one refuses them, the
 * other exposes them as a view of the caller's array. The slots receive plain pointers and no
 * reference is taken, so they are good only while the caller's arguments live.
 */
#include "boundary/call_binding.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "boundary/ref.hpp"

namespace tarv::boundary {
namespace {

// "Owner.name()" or "name()".
std::string full_name(const CallDescription& description) {
  std::string text;
  if (description.owner != nullptr) {
    text += description.owner;
    text += '.';
  }
  text += description.name;
  text += "()";
  return text;
}

PendingError too_many(const CallDescription& d, Py_ssize_t given) {
  return PendingError::type_error(PyUnicode_FromFormat(
      "%s takes %zd positional arguments but %zd were given", full_name(d).c_str(),
      static_cast<Py_ssize_t>(d.positional.size()), given));
}

PendingError multiple_values(const CallDescription& d, const char* keyword) {
  return PendingError::type_error(PyUnicode_FromFormat("%s got multiple values for argument '%s'",
                                                       full_name(d).c_str(), keyword));
}

PendingError unexpected_keyword(const CallDescription& d, PyObject* keyword) {
  // str() of the keyword can run Python code: its type may be a subclass of str.
  return PendingError::type_error(call_interpreter([&] {
    return PyUnicode_FromFormat("%s got an unexpected keyword argument '%S'", full_name(d).c_str(),
                                keyword);
  }));
}

// Lists the positional parameters whose slots are empty: 'a' / 'a' and 'b' / 'a', 'b', and 'c'.
PendingError missing(const CallDescription& d, PyObject* const* slots) {
  // The total is counted first because the separator before the last name depends on it.
  std::size_t count = 0;
  for (std::size_t i = 0; i < d.positional.size(); ++i) count += slots[i] == nullptr;
  std::string list;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < d.positional.size(); ++i) {
    if (slots[i] != nullptr) continue;
    if (listed > 0) {
      if (count == 2) {
        list += " and ";
      } else {
        // With three names missing, the second is preceded by ", " (1 + 1 is not 3) and the third
        // by ", and " (2 + 1 is 3).
        list += listed + 1 == count ? ", and " : ", ";
      }
    }
    list += '\'';
    list += d.positional[i];
    list += '\'';
    ++listed;
  }
  return PendingError::type_error(PyUnicode_FromFormat(
      "%s missing %zd required positional %s: %s", full_name(d).c_str(),
      static_cast<Py_ssize_t>(count), count == 1 ? "argument" : "arguments", list.c_str()));
}

// Expects the positional arguments to be in their slots already, since a filled slot is how a
// duplicate is recognised. `values[k]` belongs to the k-th name in `kwnames`. It stops at the
// first bad keyword, leaving earlier ones placed.
PendingError place_keywords(const CallDescription& d, PyObject* const* values, PyObject* kwnames,
                            PyObject** slots) {
  const Py_ssize_t count = PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* keyword = PyTuple_GetItem(kwnames, k);
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(keyword, &length);
    if (text == nullptr) {
      // A name that has no UTF-8 form, such as one with a lone surrogate, cannot equal a parameter
      // name. The encoding error is cleared so that the caller gets the usual unexpected-keyword
      // error instead.
      PyErr_Clear();
      return unexpected_keyword(d, keyword);
    }
    // Comparing the lengths first keeps `memcmp` within both texts and stops a keyword with an
    // embedded null from matching a shorter parameter name.
    auto matches = [&](const char* parameter) {
      return std::strlen(parameter) == static_cast<std::size_t>(length) &&
             std::memcmp(parameter, text, static_cast<std::size_t>(length)) == 0;
    };
    bool placed = false;
    for (std::size_t i = 0; i < d.keyword_only.size() && !placed; ++i) {
      if (!matches(d.keyword_only[i])) continue;
      // Keyword-only slots follow the positional ones: with two positional parameters, the first
      // keyword-only parameter is slot 2.
      PyObject*& slot = slots[d.positional.size() + i];
      if (slot != nullptr) return multiple_values(d, text);
      slot = values[k];
      placed = true;
    }
    for (std::size_t i = 0; i < d.positional.size() && !placed; ++i) {
      if (!matches(d.positional[i])) continue;
      // The slot may have been filled by position or by an earlier keyword; either way the
      // parameter has two values.
      if (slots[i] != nullptr) return multiple_values(d, text);
      slots[i] = values[k];
      placed = true;
    }
    if (!placed) return unexpected_keyword(d, keyword);
  }
  return {};
}

PendingError bind_common(const CallDescription& d, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames, PyObject** slots) {
  if (kwnames != nullptr && PyTuple_Size(kwnames) > 0) {
    // Keyword values lie directly after the positional arguments, so with `nargs` 2 the first is
    // `args[2]`. Keywords go before the check for missing parameters because they may fill those
    // slots, and so a bad keyword is reported ahead of a missing argument.
    if (PendingError error = place_keywords(d, args + nargs, kwnames, slots)) return error;
  }
  for (std::size_t i = 0; i < d.positional.size(); ++i) {
    if (slots[i] == nullptr) return missing(d, slots);
  }
  return {};
}

void copy_positional(const CallDescription& d, PyObject* const* args, Py_ssize_t nargs,
                     PyObject** slots) noexcept {
  const std::size_t p = d.positional.size();
  const std::size_t n = static_cast<std::size_t>(nargs);
  // Every slot is cleared, keyword-only ones included, because null is what later marks a
  // parameter as not given.
  for (std::size_t i = 0; i < d.slot_count(); ++i) slots[i] = nullptr;
  // Bounded by both counts: surplus arguments must not spill into the keyword-only slots, and
  // absent ones must not be read.
  for (std::size_t i = 0; i < n && i < p; ++i) slots[i] = args[i];
}

// Building a message can fail only for want of memory; that is reported as MemoryError.
template <class Binding>
PendingError without_exceptions(Binding&& binding) {
  try {
    return binding();
  } catch (const std::bad_alloc&) {
    return PendingError::no_memory();
  }
}

}  // namespace

PendingError bind(const CallDescription& d, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, PyObject** slots) {
  return without_exceptions([&]() -> PendingError {
    copy_positional(d, args, nargs, slots);
    // The count is tested before any keyword is looked at.
    if (static_cast<std::size_t>(nargs) > d.positional.size()) return too_many(d, nargs);
    return bind_common(d, args, nargs, kwnames, slots);
  });
}

PendingError bind_collecting(const CallDescription& d, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, PyObject** slots, ExtraArguments& extra) {
  return without_exceptions([&]() -> PendingError {
    copy_positional(d, args, nargs, slots);
    const Py_ssize_t p = static_cast<Py_ssize_t>(d.positional.size());
    // With one positional parameter and three arguments, the view starts at `args + 1` and holds
    // two. With no surplus it is empty.
    extra = nargs > p ? ExtraArguments{args + p, nargs - p} : ExtraArguments{args + nargs, 0};
    return bind_common(d, args, nargs, kwnames, slots);
  });
}

}  // namespace tarv::boundary
