#include "boundary/call_binding.hpp"
#include "boundary/entry_frame.hpp"
#include "py/objects/generic_alias.hpp"
#include "py/objects/handles.hpp"
#include "py/objects/proof.hpp"

namespace tarv::objects {
namespace {

using boundary::Outcome;
using boundary::PendingError;
using boundary::Ref;

PyObject* get_kind(PyObject* self, void*) {
  return boundary::enter([self]() -> Outcome<Ref> {
    return kind_text(*boundary::contents_of<ProofKindClass>(self).authority.get());
  });
}

PyObject* require(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary::enter([&]() -> Outcome<Ref> {
    static constexpr const char* kParameters[] = {"proof"};
    static constexpr boundary::CallDescription kDescription{
        "ProofKind", "require", kParameters, {}};
    PyObject* slots[1];
    boundary::ExtraArguments about;
    if (TARV_LIKELY(kwnames == nullptr && nargs >= 1)) {
      slots[0] = args[0];
      about = {args + 1, nargs - 1};
    } else if (PendingError error =
                   boundary::bind_collecting(kDescription, args, nargs, kwnames, slots, about)) {
      return error;
    }
    PyObject* proof = slots[0];
    PyTypeObject* proof_type = ProofType::get();
    if (TARV_UNLIKELY(Py_TYPE(proof) != proof_type &&
                      !PyType_IsSubtype(Py_TYPE(proof), proof_type))) {
      return PendingError::type_mismatch(proof, proof_type).with_note("proof");
    }
    // The caller's argument array keeps the proof alive for the whole call, and nothing the
    // check does can run interpreter code, so the proof needs no reference of its own.
    const engine::KindAuthority* checking =
        boundary::contents_of<ProofKindClass>(self).authority.get();
    PendingError refusal = boundary::guarded([&]() -> PendingError {
      SubjectList subjects;
      if (PendingError error = handles(about.span(), subjects)) return error;
      const ProofContents& issued = boundary::contents_of<ProofClass>(proof);
      std::span<const engine::Name> proof_subjects{issued.subjects.begin(), issued.subjects.size()};
      if (std::optional<engine::FaultCode> fault = engine::check_proof(
              checking, issued.authority.get(), proof_subjects, subjects.view())) {
        return PendingError::authorization(*fault);
      }
      return {};
    });
    if (TARV_UNLIKELY(static_cast<bool>(refusal))) return refusal;
    return Ref::borrow(Py_None);
  });
}

PyMethodDef methods[] = {
    {"require", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(require)),
     METH_FASTCALL | METH_KEYWORDS, "require($self, proof, *about)\n--\n\n"},
    class_getitem_method<ProofKindClass>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"kind", get_kind, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot type_slots[] = {
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(ProofKindType::dealloc)},
    {Py_tp_alloc, reinterpret_cast<void*>(ProofKindType::refuse_alloc)},
    {0, nullptr},
};

}  // namespace

PyType_Slot* ProofKindClass::slots() noexcept { return type_slots; }

}  // namespace tarv::objects
