// The module definition and its execution step.
#include "boundary/entry_frame.hpp"
#include "boundary/internal_failure.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/thread_end.hpp"
#include "boundary/type_object.hpp"
#include "engine/alloc.hpp"
#include "py/mod/functions.hpp"
#include "py/objects/named.hpp"
#include "py/objects/names.hpp"
#include "py/objects/proof.hpp"

namespace tarv::mod {
namespace {

using boundary::call_interpreter;
using boundary::expect_object;
using boundary::PendingError;
using boundary::Ref;

// The engine's records are only made and released with the thread attached, so the
// interpreter's allocator serves them, and its tracing and failure hooks see them.
void* interpreter_allocate(std::size_t size) noexcept { return PyMem_Malloc(size); }
void interpreter_release(void* block) noexcept {
  // A thread the interpreter is ending holds it no longer; the block is left to the process's exit.
  if (!boundary::thread_ending()) PyMem_Free(block);
}

// Appends `key` to the module's __all__ (creating the list if the module has none) and sets the
// attribute.
PendingError publish(PyObject* module, Ref key, PyObject* value) {
  Ref all_key = expect_object(PyUnicode_FromString("__all__"));
  Ref all = Ref::steal(call_interpreter([&] { return PyObject_GetAttr(module, all_key.get()); }));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PendingError::fetch();
    PyErr_Clear();
    all = expect_object(PyList_New(0));
    if (call_interpreter([&] { return PyObject_SetAttr(module, all_key.get(), all.get()); }) < 0) {
      return PendingError::fetch();
    }
  }
  if (PyList_Append(all.get(), key.get()) < 0) {
    PyErr_Clear();
    throw boundary::InternalFailure{"could not append __name__ to __all__"};
  }
  if (call_interpreter([&] { return PyObject_SetAttr(module, key.get(), value); }) < 0) {
    return PendingError::fetch();
  }
  return {};
}

PendingError publish(PyObject* module, const char* name, PyObject* value) {
  return publish(module, expect_object(PyUnicode_FromString(name)), value);
}

PendingError publish_function(PyObject* module, PyMethodDef& definition) {
  Ref module_name = Ref::steal(PyModule_GetNameObject(module));
  if (!module_name) return PendingError::fetch();
  Ref function = Ref::steal(call_interpreter(
      [&] { return PyCMethod_New(&definition, module, module_name.get(), nullptr); }));
  if (!function) return PendingError::fetch();
  Ref function_name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!function_name) return PendingError::fetch();
  return publish(module, std::move(function_name), function.get());
}

template <class Type>
PendingError publish_type(PyObject* module, const char* name) {
  PyTypeObject* type = Type::get_or_build();
  if (type == nullptr) return PendingError::fetch();
  return publish(module, name, reinterpret_cast<PyObject*>(type));
}

constexpr const char* kExported[] = {
    "INTERFACE_VERSION",
    "AuthorizationError",
    "Named",
    "Names",
    "Proof",
    "ProofKind",
    "Prover",
    "name",
    "names",
    "define_proof",
};

PendingError execute(PyObject* module) {
  // The exception type and the classes are shared by the whole process, and the engine's records
  // come from the main interpreter's allocator; no other interpreter may hold them.
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
    PyErr_SetString(PyExc_ImportError,
                    "tarv._tarv cannot be imported in a subinterpreter: its types and records "
                    "are shared by the whole process");
    return PendingError::fetch();
  }
  engine::set_allocator({interpreter_allocate, interpreter_release});
  // Made now so that reporting an internal failure later never has to create anything.
  if (!boundary::ensure_internal_failure_type()) return PendingError::fetch();

  if (PendingError e =
          publish(module, "INTERFACE_VERSION", expect_object(PyLong_FromLong(1)).get())) {
    return e;
  }
  if (PendingError e =
          publish(module, "AuthorizationError", boundary::authorization_error_type())) {
    return e;
  }
  if (PendingError e = publish_type<objects::NamedType>(module, "Named")) return e;
  if (PendingError e = publish_type<objects::NamesType>(module, "Names")) return e;
  if (PendingError e = publish_type<objects::ProofType>(module, "Proof")) return e;
  if (PendingError e = publish_type<objects::ProofKindType>(module, "ProofKind")) return e;
  if (PendingError e = publish_type<objects::ProverType>(module, "Prover")) return e;
  for (PyMethodDef* definition : {&name_function, &names_function, &define_proof_function}) {
    if (PendingError e = publish_function(module, *definition)) return e;
  }
  Ref all = expect_object(PyList_New(std::size(kExported)));
  for (std::size_t i = 0; i < std::size(kExported); ++i) {
    PyList_SetItem(all.get(), static_cast<Py_ssize_t>(i),
                   expect_object(PyUnicode_FromString(kExported[i])).release());
  }
  return publish(module, "__all__", all.get());
}

int exec_module(PyObject* module) {
  return boundary::enter_status([module] { return execute(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_tarv", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace tarv::mod

PyMODINIT_FUNC PyInit__tarv(void) { return PyModuleDef_Init(&tarv::mod::module_definition); }
