// The module definition and its execution step.
#include <cstddef>
#include <iterator>
#include <utility>

#include "boundary/entry_frame.hpp"
#include "boundary/exception_types.hpp"
#include "boundary/fixed_text.hpp"
#include "boundary/once_cell.hpp"
#include "boundary/outcome.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/raising.hpp"
#include "boundary/record_memory.hpp"
#include "boundary/ref.hpp"
#include "py/mod/functions.hpp"
#include "py/objects/named.hpp"
#include "py/objects/names.hpp"
#include "py/objects/proof.hpp"
#include "py/objects/proof_kind.hpp"
#include "py/objects/prover.hpp"

namespace tarv::mod {
namespace {

using boundary::adopt;
using boundary::Borrowed;
using boundary::call_interpreter;
using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;
using boundary::required;

// Each published attribute and how its value is made; `__all__` lists them in this order.
struct Export {
  const char* name;
  Outcome<Owned> (*make)(Borrowed module);
};

Outcome<Owned> interface_version(Borrowed /*module*/) {
  return required(adopt(PyLong_FromLong(1)));
}

Outcome<Owned> authorization_error(Borrowed /*module*/) {
  return boundary::authorization_error_type().clone();
}

template <class Type>
Outcome<Owned> type(Borrowed /*module*/) {
  Outcome<PyTypeObject*> type = Type::get_or_build();
  if (!type) return std::move(type).error();
  return boundary::Borrowed(*type).clone();
}

template <PyMethodDef& definition>
Outcome<Owned> function(Borrowed module) {
  Outcome<Owned> module_name = adopt(PyModule_GetNameObject(module.get()));
  if (!module_name) return std::move(module_name).error();
  return adopt(call_interpreter(
      [&] { return PyCMethod_New(&definition, module.get(), module_name->get(), nullptr); }));
}

constexpr Export EXPORTS[] = {
    {"INTERFACE_VERSION", interface_version}, {"AuthorizationError", authorization_error},
    {"Named", type<objects::NamedType>},      {"Names", type<objects::NamesType>},
    {"Proof", type<objects::ProofType>},      {"ProofKind", type<objects::ProofKindType>},
    {"Prover", type<objects::ProverType>},    {"name", function<g_name_function>},
    {"names", function<g_names_function>},    {"define_proof", function<g_define_proof_function>},
};

Outcome<void> set_attribute(Borrowed module, const char* name, Borrowed value) {
  if (call_interpreter([&] { return PyObject_SetAttrString(module.get(), name, value.get()); }) <
      0) {
    return PendingError::fetch();
  }
  return {};
}

// Everything the module makes once and shares is the interpreter's: the classes, the exception
// types, the messages' str objects, and the kept spares and record blocks, which are its memory.
// None of it may outlive the interpreter into a new life of it in the same process (Py_Initialize
// after Py_FinalizeEx, in a program that embeds it), where the old memory may be gone.
//
// Two points take it apart, because the module object alone is not one: it may be freed while
// instances of the classes live (its import undone and done again, or early in finalisation), and
// those instances and a later import in the same life must go on finding the same classes, types
// and texts. So freeing a module object gives back only what nothing alive refers to, the spares
// and kept blocks; and the rest is forgotten at the end of the interpreter's finalisation, when
// none of its objects can be used any more and its memory is gone or never to be freed. The
// first execution of each life asks to be called then.
template <class... Types>
struct ClassList {
  static void give_back_spares() noexcept { (Types::give_back_spares(), ...); }
  static void forget() noexcept { (Types::forget(), ...); }
};

using Classes = ClassList<objects::NamedType, objects::NamesType, objects::ProofType,
                          objects::ProofKindType, objects::ProverType>;

bool g_end_of_life_awaited = false;

// Runs after the interpreter has been finalised: nothing is released, only forgotten.
void end_of_life() noexcept {
  Classes::forget();
  boundary::OnceCell::forget_all();
  boundary::FixedText::forget_all();
  boundary::record_memory::forget_kept();
  g_end_of_life_awaited = false;
}

bool in_main_interpreter() noexcept {
  return PyInterpreterState_GetID(PyInterpreterState_Get()) == 0;
}

Outcome<void> await_end_of_life() {
  if (g_end_of_life_awaited) return {};
  if (Py_AtExit(end_of_life) != 0) {
    PyErr_SetString(PyExc_ImportError,
                    "tarv._tarv cannot be imported: the interpreter has no room left for the "
                    "function that forgets the module's objects when it is finalised");
    return PendingError::fetch();
  }
  g_end_of_life_awaited = true;
  return {};
}

// The module object's free function. A module object of a subinterpreter never held anything.
void free_module(void* /*module*/) {
  if (!in_main_interpreter()) return;
  Classes::give_back_spares();
  boundary::record_memory::give_back_kept();
}

Outcome<void> execute(Borrowed module) {
  // The exception type and the classes are shared by the whole process, and the engine's records
  // come from the main interpreter's allocator; no other interpreter may hold them.
  if (!in_main_interpreter()) {
    PyErr_SetString(PyExc_ImportError,
                    "tarv._tarv cannot be imported in a subinterpreter: its types and records "
                    "are shared by the whole process");
    return PendingError::fetch();
  }
  if (Outcome<void> awaited = await_end_of_life(); !awaited) return std::move(awaited).error();
  // Made now so that reporting an internal failure later never has to create anything, and
  // raising a fixed message never has to make its str: nothing a call raises is made on its first
  // raise, where another thread could wait for it or a fork could copy it half made.
  if (Outcome<boundary::Borrowed> made = boundary::internal_failure_type(); !made) {
    return std::move(made).error();
  }
  if (Outcome<void> made = boundary::FixedText::make_all(); !made) return std::move(made).error();

  Owned all = required(adopt(PyList_New(std::size(EXPORTS))));
  for (std::size_t i = 0; i < std::size(EXPORTS); ++i) {
    PyList_SetItem(all.get(), static_cast<Py_ssize_t>(i),
                   required(adopt(PyUnicode_FromString(EXPORTS[i].name))).release());
  }
  if (Outcome<void> set = set_attribute(module, "__all__", all.borrowed()); !set) {
    return std::move(set).error();
  }
  for (const Export& entry : EXPORTS) {
    Outcome<Owned> value = entry.make(module);
    if (!value) return std::move(value).error();
    if (Outcome<void> set = set_attribute(module, entry.name, value->borrowed()); !set) {
      return std::move(set).error();
    }
  }
  return {};
}

int exec_module(PyObject* module) {
  return boundary::enter_status([module] { return execute(module); });
}

PyModuleDef_Slot g_module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef g_module_definition = {
    PyModuleDef_HEAD_INIT, "_tarv", "", 0, nullptr, g_module_slots, nullptr, nullptr, free_module,
};

}  // namespace
}  // namespace tarv::mod

// The interpreter finds the module by this name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
PyMODINIT_FUNC PyInit__tarv(void) { return PyModuleDef_Init(&tarv::mod::g_module_definition); }
