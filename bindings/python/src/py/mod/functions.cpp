/*
 * Implements the module's three functions as fast-call entry points. Each binds its arguments
 * through a static call description and does its work in a lambda that yields either a new object
 * or a pending error. One wraps a single value under a fresh token, one stores its values beside a
 * new scope, and one turns a kind string into an authority held by a new Prover. The method
 * definitions at the end are what the module's execution step makes into function objects.
 */
#include "py/mod/functions.hpp"

#include <cstddef>
#include <utility>

#include "boundary/call_binding.hpp"
#include "boundary/entry_frame.hpp"
#include "boundary/outcome.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/ref.hpp"
#include "engine/expected.hpp"
#include "engine/fault.hpp"
#include "engine/fixed_array.hpp"
#include "engine/proofs.hpp"
#include "engine/runtime.hpp"
#include "py/objects/named.hpp"
#include "py/objects/names.hpp"
#include "py/objects/prover.hpp"

namespace tarv::mod {
namespace {

using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

PyObject* name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* PARAMETERS[] = {"value"};
  static constexpr boundary::CallDescription DESCRIPTION{nullptr, "name", PARAMETERS, {}};
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<DESCRIPTION>(call, [&](const auto& bound) -> Outcome<Owned> {
    // The bound slot is only borrowed from the caller's arguments, so the new Named needs a
    // reference of its own.
    Owned value = bound.slots[0].clone();
    // No names scope governs this name, so it is live for its whole life.
    engine::Name fresh(engine::make_token(), engine::unclosable_scope());
    return objects::new_named(std::move(value), std::move(fresh));
  });
}

PyObject* names(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr boundary::CallDescription DESCRIPTION{nullptr, "names", {}, {}, true};
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<DESCRIPTION>(call, [&](const auto& bound) -> Outcome<Owned> {
    const boundary::ExtraArguments& values = bound.extra;
    return boundary::guarded([&]() -> Outcome<Owned> {
      // The count is checked before a scope or an array is made, so an oversized call creates
      // neither. Exactly MAX_SUBJECTS values still pass, and so do zero values, which give a Names
      // whose __enter__ returns an empty tuple.
      if (values.size() > engine::MAX_SUBJECTS) {
        return PendingError::value_error(engine::FaultCode::TooManySubjects);
      }
      engine::ScopeRef scope = engine::make_scope();
      // Only the values are kept here; their tokens and Named objects are made later, in
      // __enter__.
      auto stored = engine::FixedArray<Owned>::with_capacity(values.size());
      for (boundary::Borrowed value : values) stored.push(value.clone());
      return objects::NamesType::new_instance(std::move(scope), std::move(stored));
    });
  });
}

PyObject* define_proof(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* PARAMETERS[] = {"kind"};
  static constexpr const char* KEYWORD_ONLY[] = {"tag"};
  static constexpr boundary::CallDescription DESCRIPTION{nullptr, "define_proof", PARAMETERS,
                                                         KEYWORD_ONLY};
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<DESCRIPTION>(call, [&](const auto& bound) -> Outcome<Owned> {
    boundary::Borrowed kind = bound.slots[0];
    // Instances of str subclasses pass this check too.
    if (!PyUnicode_Check(kind.get())) {
      return PendingError::type_mismatch(kind, &PyUnicode_Type).with_note("kind");
    }
    Py_ssize_t length = 0;
    // The str itself owns and caches this buffer, so it must not be freed and is usable only while
    // the argument lives. The conversion fails for a lone surrogate such as U+D800.
    const char* bytes = PyUnicode_AsUTF8AndSize(kind.get(), &length);
    if (bytes == nullptr) return PendingError::fetch().with_note("kind");
    // The tag (slot 1) is accepted and has no effect on anything.
    Outcome<engine::AuthorityRef> authority =
        boundary::guarded([&]() -> Outcome<engine::AuthorityRef> {
          engine::Expected<engine::AuthorityRef, engine::FaultCode> defined =
              engine::define_kind(bytes, static_cast<std::size_t>(length));
          // A refused kind comes back as a fault code with no Python error set, so the error is
          // made here.
          if (!defined) return PendingError::value_error(defined.error());
          return std::move(defined).value();
        });
    if (!authority) return std::move(authority).error();
    return objects::ProverType::new_instance(std::move(authority).value());
  });
}

}  // namespace

// The real signature differs from PyCFunction, hence the cast through void (*)(). The flags tell
// the interpreter which signature to call, so the two must change together.
PyMethodDef g_name_function = {"name",
                               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(name)),
                               METH_FASTCALL | METH_KEYWORDS, "name(value)\n--\n\n"};
PyMethodDef g_names_function = {"names",
                                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(names)),
                                METH_FASTCALL | METH_KEYWORDS, "names(*values)\n--\n\n"};
PyMethodDef g_define_proof_function = {
    "define_proof", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(define_proof)),
    METH_FASTCALL | METH_KEYWORDS, "define_proof(kind, *, tag=None)\n--\n\n"};

}  // namespace tarv::mod
