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
    const AuthorityContents& contents = boundary::contents_of<ProverClass>(self);
    return ProofKindType::new_instance(AuthorityContents{contents.authority.clone()});
  });
}

PyObject* prove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary::enter([&]() -> Outcome<Ref> {
    static constexpr const char* kKeywordOnly[] = {"evidence"};
    static constexpr boundary::CallDescription kDescription{"Prover", "prove", {}, kKeywordOnly};
    PyObject* slots[1] = {nullptr};
    boundary::ExtraArguments about{args, nargs};
    if (kwnames != nullptr) {
      if (PendingError error =
              boundary::bind_collecting(kDescription, args, nargs, kwnames, slots, about)) {
        return error;
      }
    }
    Ref evidence = slots[0] != nullptr && slots[0] != Py_None ? Ref::borrow(slots[0]) : Ref();
    const engine::AuthorityRef& authority = boundary::contents_of<ProverClass>(self).authority;
    Outcome<ProofContents> issued = boundary::guarded([&]() -> Outcome<ProofContents> {
      SubjectList subjects;
      if (PendingError error = handles(about.span(), subjects)) return error;
      engine::Decided<engine::IssuedProof> decided =
          engine::issue_proof(authority, subjects.view());
      if (!decided) return PendingError::authorization(decided.fault);
      return ProofContents(std::move(decided.value->authority), std::move(decided.value->subjects),
                           std::move(evidence));
    });
    if (!issued.ok()) return std::move(issued.error());
    return ProofType::new_instance(std::move(issued.value()));
  });
}

PyMethodDef methods[] = {
    {"prove", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(prove)),
     METH_FASTCALL | METH_KEYWORDS, "prove($self, *about, evidence=None)\n--\n\n"},
    class_getitem_method<ProverClass>(),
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
    {Py_tp_dealloc, reinterpret_cast<void*>(ProverType::dealloc)},
    {Py_tp_alloc, reinterpret_cast<void*>(ProverType::refuse_alloc)},
    {0, nullptr},
};

}  // namespace

PyType_Slot* ProverClass::slots() noexcept { return type_slots; }

}  // namespace tarv::objects
