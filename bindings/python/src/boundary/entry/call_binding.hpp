// Binding the arguments of a fast call to a callable's parameters.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "boundary/core/constexpr_text.hpp"
#include "boundary/core/outcome.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"

namespace tarv::boundary {

// A callable's parameters. Positional parameters can be given by position or keyword and are all
// required; keyword-only parameters are all optional, with None as their default. A collecting
// callable (`*about`) takes any number of extra positional arguments; any other refuses them.
// The binding reads it, and the callable's text signature is made from it (TEXT_SIGNATURE), so no
// parameter list is written twice.
struct CallDescription {
  const char* owner = nullptr;  // the class of a method, or null for a module function
  const char* name = nullptr;
  std::span<const char* const> positional = {};
  std::span<const char* const> keyword_only = {};
  const char* extra = nullptr;  // the collecting parameter's name, or null
  bool class_method = false;    // a method whose receiver is the class (`$cls`)

  [[nodiscard]] constexpr bool collects_extra() const noexcept { return extra != nullptr; }
  [[nodiscard]] constexpr std::size_t slot_count() const noexcept {
    return positional.size() + keyword_only.size();
  }
};

// "name(value)\n--\n\n", "prove($self, *about, evidence=None)\n--\n\n": the documentation text
// of a callable, a text signature with an empty body.
constexpr void write_text_signature(const CallDescription& d, TextWriter& out) noexcept {
  out.append(d.name);
  out.append("(");
  const char* separator = "";
  auto parameter = [&](std::string_view prefix, std::string_view name, std::string_view suffix) {
    out.append(separator);
    out.append(prefix);
    out.append(name);
    out.append(suffix);
    separator = ", ";
  };
  if (d.owner != nullptr) parameter("", d.class_method ? "$cls" : "$self", "");
  for (const char* name : d.positional) parameter("", name, "");
  if (d.collects_extra()) {
    parameter("*", d.extra, "");
  } else if (!d.keyword_only.empty()) {
    parameter("", "*", "");
  }
  for (const char* name : d.keyword_only) parameter("", name, "=None");
  out.append(")\n--\n\n");
}

template <const CallDescription& Description>
inline constexpr auto TEXT_SIGNATURE =
    make_text<[](TextWriter& out) { write_text_signature(Description, out); }>();

// The arguments of one fast call as the interpreter passes them, all borrowed from the caller for
// the whole call: the positional ones, then the values of the keywords named in `kwnames`.
struct FastCall {
  PyObject* const* args;
  Py_ssize_t nargs;
  PyObject* kwnames;  // null when no keyword was given
};

// The extra positional arguments of a collecting callable: a view of the caller's argument array,
// which stays alive for the whole call, so its elements are borrowed (each one is read as a
// Borrowed).
using ExtraArguments = std::span<PyObject* const>;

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
                  (given == POSITIONAL || (Description.collects_extra() && given > POSITIONAL)))) {
    for (std::size_t i = 0; i < POSITIONAL; ++i) bound.slots[i] = call.args[i];
    if constexpr (Description.collects_extra()) {
      bound.extra =
          ExtraArguments(call.args + POSITIONAL, static_cast<std::size_t>(call.nargs) - POSITIONAL);
    }
    return {};
  }
  return bind_slow(Description, call.args, call.nargs, call.kwnames, bound.slots, bound.extra);
}

// A fast-call function: the receiver (the module, the instance or the class), then the call.
using FastCallFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
// A method that takes no arguments.
using NoArgumentFunction = PyObject* (*)(PyObject*, PyObject*);

// The method table entry of a fast-call callable, named, flagged and documented from its
// description. The interpreter stores every method as a PyCFunction and calls it by its flags.
template <const CallDescription& Description, FastCallFunction Function>
PyMethodDef fast_call_method() noexcept {
  return {Description.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function)),
          METH_FASTCALL | METH_KEYWORDS | (Description.class_method ? METH_CLASS : 0),
          TEXT_SIGNATURE<Description>.data()};
}

// The entry of a method without arguments, which the interpreter binds itself; its description
// lists no parameters and serves for the name and the text signature.
template <const CallDescription& Description, NoArgumentFunction Function>
PyMethodDef no_argument_method() noexcept {
  static_assert(Description.slot_count() == 0 && !Description.collects_extra());
  return {Description.name, Function, METH_NOARGS, TEXT_SIGNATURE<Description>.data()};
}

}  // namespace tarv::boundary
