/*
 * Implements the module's three Python-callable functions. Each packs its raw arguments into a
 * FastCall and has enter_bound match them to a constant description, then runs a body on the bound
 * arguments. The body makes the engine's record first and moves it into a new Python object, or
 * returns a PendingError in its place. The method definitions at the end pair each function with
 * the same description it binds with.
 */
#include "py/mod/functions.hpp"

#include <string_view>
#include <utility>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/entry/call_binding.hpp"
#include "boundary/entry/entry_frame.hpp"
#include "boundary/failures/internal_fault_guard.hpp"
#include "engine/expected.hpp"
#include "engine/fault.hpp"
#include "engine/fixed_array.hpp"
#include "engine/limits.hpp"
#include "engine/proofs.hpp"
#include "engine/runtime.hpp"
#include "py/objects/named.hpp"
#include "py/objects/names.hpp"
#include "py/objects/prover.hpp"

namespace tarv::mod {
namespace {

using boundary::Borrowed;
using boundary::CallDescription;
using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

constexpr const char* NAME_PARAMETERS[] = {"value"};
constexpr CallDescription NAME{.name = "name", .positional = NAME_PARAMETERS};

PyObject* name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<NAME>(call, [&](const auto& bound) -> Outcome<Owned> {
    // The slot only borrows the argument, so the new object needs a reference of its own.
    Owned value = bound.slots[0].clone();
    // No names scope governs this name, so it is live for its whole life.
    engine::TokenRef token = engine::make_token(engine::unclosable_scope());
    // An empty token is how a failed allocation shows here; it must be caught before the token is
    // moved into a name.
    if (TARV_UNLIKELY(!token)) return PendingError::memory_error();
    engine::Name fresh(std::move(token));
    return objects::new_named(std::move(value), std::move(fresh));
  });
}

// There are no fixed parameters: the values arrive in bound.extra, however many the call passes.
constexpr CallDescription NAMES{.name = "names", .extra = "values"};

PyObject* names(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<NAMES>(call, [&](const auto& bound) -> Outcome<Owned> {
    const boundary::ExtraArguments& values = bound.extra;
    return boundary::guarded([&]() -> Outcome<Owned> {
      // Checked before anything is made. Exactly MAX_SUBJECTS values pass; one more gives a
      // ValueError.
      if (values.size() > engine::MAX_SUBJECTS) {
        return PendingError::value_error(engine::FaultCode::TooManySubjects);
      }
      engine::ScopeRef scope = engine::make_scope();
      if (TARV_UNLIKELY(!scope)) return PendingError::memory_error();
      engine::Expected<engine::FixedArray<Owned>, engine::FaultCode> reserved =
          engine::FixedArray<Owned>::with_capacity(values.size());
      // Whatever code the failed reservation carries, the caller sees a memory error.
      if (TARV_UNLIKELY(!reserved)) return PendingError::memory_error();
      engine::FixedArray<Owned> stored = std::move(reserved).value();
      // The array was reserved for values.size() entries, so these pushes fill it exactly, in the
      // order of the call. Each entry holds its own reference, as the arguments are only borrowed.
      for (Borrowed value : values) stored.push(value.clone());
      return objects::NamesType::new_instance(std::move(scope), std::move(stored));
    });
  });
}

constexpr const char* DEFINE_PROOF_PARAMETERS[] = {"kind"};
constexpr const char* DEFINE_PROOF_KEYWORD_ONLY[] = {"tag"};
constexpr CallDescription DEFINE_PROOF{.name = "define_proof",
                                       .positional = DEFINE_PROOF_PARAMETERS,
                                       .keyword_only = DEFINE_PROOF_KEYWORD_ONLY};

// Checks the kind in steps that rely on each other: it must be a str before its UTF-8 bytes are
// read, and those must exist before the engine sees them. Errors from the first two steps carry
// the note "while processing 'kind'"; a refusal by the engine does not.
PyObject* define_proof(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<DEFINE_PROOF>(call, [&](const auto& bound) -> Outcome<Owned> {
    Borrowed kind = bound.slots[0];
    if (TARV_UNLIKELY(!boundary::is_str(kind))) {
      return PendingError::type_mismatch(kind, boundary::str_type()).with_note("kind");
    }
    const std::string_view bytes = boundary::utf8_of(kind);
    // The pointer marks failure, not the length, since an empty str also has length zero. A str
    // with a lone surrogate, for example, has no UTF-8 form.
    if (TARV_UNLIKELY(bytes.data() == nullptr)) return PendingError::fetch().with_note("kind");
    // The tag (slot 1) is accepted and has no effect on anything.
    TARV_TRY_LET(engine::AuthorityRef && authority,
                 boundary::guarded([&]() -> Outcome<engine::AuthorityRef> {
                   engine::Expected<engine::AuthorityRef, engine::FaultCode> defined =
                       engine::define_kind(bytes.data(), bytes.size());
                   // The engine's refusal becomes a ValueError with the fixed text of its fault
                   // code.
                   if (!defined) return PendingError::value_error(defined.error());
                   return std::move(defined).value();
                 }));
    return objects::ProverType::new_instance(std::move(authority));
  });
}

}  // namespace

// An interpreter function object keeps a pointer to its definition, so these need static storage.
// The module's export table also takes them by reference as template arguments.
PyMethodDef g_name_function = boundary::fast_call_method<NAME, name>();
PyMethodDef g_names_function = boundary::fast_call_method<NAMES, names>();
PyMethodDef g_define_proof_function = boundary::fast_call_method<DEFINE_PROOF, define_proof>();

}  // namespace tarv::mod
