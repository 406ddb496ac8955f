/*
 * Issues proofs under the authority a Prover holds, and hands out the matching ProofKind that can
 * check them. `prove` converts the named subjects, has the engine issue the proof's parts, and
 * moves those parts with the optional evidence into a new Proof.
 */
#include "py/objects/prover.hpp"

#include <span>
#include <utility>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/ref.hpp"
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
#include "py/objects/proof_kind.hpp"
#include "py/objects/subject_list.hpp"

namespace tarv::objects {
namespace {

using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

PyObject* get_kind(PyObject* self, void*) {
  return boundary::enter([self]() -> Outcome<Owned> {
    const AuthorityContents& contents = boundary::contents_of<ProverClass>(self);
    // Passing the authority as a const reference picks the AuthorityContents constructor that
    // clones it, so the ProofKind has its own share and can outlive this Prover.
    return ProofKindType::new_instance(contents.authority);
  });
}

constexpr const char* PROVE_KEYWORD_ONLY[] = {"evidence"};
// Evidence can be given only by keyword, so positional arguments all count as subjects.
constexpr boundary::CallDescription PROVE{.owner = ProverClass::NAME,
                                          .name = "prove",
                                          .keyword_only = PROVE_KEYWORD_ONLY,
                                          .extra = "about"};

PyObject* prove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<PROVE>(call, [&](const auto& bound) -> Outcome<Owned> {
    boundary::Borrowed given = bound.slots[0];
    // Evidence left out and evidence given as None are both stored as empty, and Proof's getter
    // returns None for either. Anything else gets a reference of its own, because the proof
    // outlives the call's arguments.
    Owned evidence = given && given.get() != Py_None ? given.clone() : Owned();
    const boundary::ExtraArguments about = bound.extra;
    const engine::AuthorityRef& authority = boundary::contents_of<ProverClass>(self).authority;
    return boundary::guarded([&]() -> Outcome<Owned> {
      SubjectList subjects;
      // A bad subject stops the call before the engine issues anything.
      TARV_TRY(convert_subjects(about, subjects));
      engine::Expected<engine::IssuedProof, engine::FaultCode> issued =
          engine::issue_proof(authority, subjects.view());
      if (!issued) return PendingError::authorization_error(issued.error());
      // The issued share and subject array are moved, not cloned, so the Proof becomes their
      // owner. On failure, whatever was not moved is released by the locals that still hold it.
      return ProofType::new_instance(std::move(issued->authority), std::move(issued->subjects),
                                     std::move(evidence));
    });
  });
}

PyMethodDef g_methods[] = {
    boundary::fast_call_method<PROVE, prove>(),
    class_getitem_method<ProverClass>(),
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

std::span<const PyType_Slot> ProverClass::slots() noexcept { return g_type_slots; }

}  // namespace tarv::objects
