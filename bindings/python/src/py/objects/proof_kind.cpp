/*
 * Checks a proof against this kind's authority and the subjects the caller names. `require` first
 * makes sure it was given a Proof, then turns the named subjects into a SubjectList, and lets the
 * engine compare both sides. Success is a plain None and every refusal is a raised error, so
 * callers must not test the returned value for truth.
 */
#include "py/objects/proof_kind.hpp"

#include <span>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/entry/call_binding.hpp"
#include "boundary/entry/entry_frame.hpp"
#include "boundary/failures/internal_fault_guard.hpp"
#include "boundary/lifetime/class_binding.hpp"
#include "engine/expected.hpp"
#include "engine/fault.hpp"
#include "engine/proofs.hpp"
#include "py/objects/authority.hpp"
#include "py/objects/generic_alias.hpp"
#include "py/objects/proof.hpp"
#include "py/objects/subject_list.hpp"

namespace tarv::objects {
namespace {

using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

PyObject* get_kind(PyObject* self, void*) {
  return boundary::enter([self]() -> Outcome<Owned> {
    return kind_text(*boundary::contents_of<ProofKindClass>(self).authority.get());
  });
}

constexpr const char* REQUIRE_PARAMETERS[] = {"proof"};
// The proof fills the one named slot; the remaining arguments arrive as `about`, in the order the
// caller gave them.
constexpr boundary::CallDescription REQUIRE{.owner = ProofKindClass::NAME,
                                            .name = "require",
                                            .positional = REQUIRE_PARAMETERS,
                                            .extra = "about"};

PyObject* require(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<REQUIRE>(call, [&](const auto& bound) -> Outcome<Owned> {
    boundary::Borrowed proof = bound.slots[0];
    const boundary::ExtraArguments about = bound.extra;
    PyTypeObject* proof_type = ProofType::type();
    if (TARV_UNLIKELY(proof_type == nullptr)) return ProofType::no_type();
    // This test must come before `contents_of<ProofClass>` below, which reads the object's memory
    // as ProofContents. The note ties the TypeError to the `proof` argument, as subjects can raise
    // one too.
    if (TARV_UNLIKELY(!boundary::is_instance(proof, proof_type))) {
      return PendingError::type_mismatch(proof, proof_type).with_note("proof");
    }
    // The caller's argument array keeps the proof alive for the whole call, and nothing the
    // check does can run interpreter code, so the proof needs no reference of its own.
    const engine::KindAuthority* checking =
        boundary::contents_of<ProofKindClass>(self).authority.get();
    TARV_TRY(boundary::guarded([&]() -> Outcome<void> {
      SubjectList subjects;
      // Too many subjects, or one that is not a Named, end the call here, before the proof's own
      // contents are read.
      TARV_TRY(convert_subjects(about, subjects));
      const ProofContents& issued = boundary::contents_of<ProofClass>(proof);
      // The engine gets both authorities by address, and the subjects stored at issue beside those
      // named now. Its fault code goes unchanged into the AuthorizationError.
      engine::Expected<void, engine::FaultCode> decided = engine::check_proof(
          checking, issued.authority.get(), issued.subjects.span(), subjects.view());
      if (TARV_UNLIKELY(!decided)) return PendingError::authorization_error(decided.error());
      return {};
    }));
    return boundary::Borrowed(Py_None).clone();
  });
}

PyMethodDef g_methods[] = {
    boundary::fast_call_method<REQUIRE, require>(),
    class_getitem_method<ProofKindClass>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getset[] = {
    {"kind", get_kind, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_type_slots[] = {
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
};

}  // namespace

std::span<const PyType_Slot> ProofKindClass::slots() noexcept { return g_type_slots; }

}  // namespace tarv::objects
