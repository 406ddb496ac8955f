// The module definition and its execution step.
#include <cstddef>
#include <iterator>
#include <utility>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/entry/entry_frame.hpp"
#include "boundary/failures/exception_types.hpp"
#include "boundary/failures/raising.hpp"
#include "boundary/once/interpreter_life.hpp"
#include "py/mod/functions.hpp"
#include "py/objects/named.hpp"
#include "py/objects/names.hpp"
#include "py/objects/proof.hpp"
#include "py/objects/proof_kind.hpp"
#include "py/objects/prover.hpp"

namespace tarv::mod {
namespace {

using boundary::Borrowed;
using boundary::or_internal_failure;
using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

// Each published attribute and how its value is made; `__all__` lists them in this order.
struct Export {
  const char* name;
  Outcome<Owned> (*make)(Borrowed module);
};

Outcome<Owned> interface_version(Borrowed /*module*/) {
  return or_internal_failure(boundary::new_int(1));
}

Outcome<Owned> authorization_error(Borrowed /*module*/) {
  // A type that cannot be made here is an internal failure, as wherever it is raised.
  TARV_TRY_LET(Borrowed type, boundary::authorization_error_type());
  return type.clone();
}

template <class Type>
Outcome<Owned> type(Borrowed /*module*/) {
  TARV_TRY_LET(PyTypeObject * type, Type::get_or_make());
  return Borrowed(type).clone();
}

template <PyMethodDef& definition>
Outcome<Owned> function(Borrowed module) {
  return boundary::new_function(definition, module);
}

constexpr Export EXPORTS[] = {
    {"INTERFACE_VERSION", interface_version}, {"AuthorizationError", authorization_error},
    {"Named", type<objects::NamedType>},      {"Names", type<objects::NamesType>},
    {"Proof", type<objects::ProofType>},      {"ProofKind", type<objects::ProofKindType>},
    {"Prover", type<objects::ProverType>},    {"name", function<g_name_function>},
    {"names", function<g_names_function>},    {"define_proof", function<g_define_proof_function>},
};

// What the module keeps for a life of the interpreter is given back when a module object is
// freed, and forgotten at the end of the interpreter's finalisation (see interpreter_life.hpp).
// The first execution of each life asks to be called then.
bool g_end_of_life_registered = false;

// Runs after the interpreter has been finalised: nothing is released, only forgotten.
void end_of_life() noexcept {
  boundary::InterpreterLife::forget_all();
  g_end_of_life_registered = false;
}

Outcome<void> register_end_of_life() {
  if (g_end_of_life_registered) return {};
  if (!boundary::call_after_finalisation(end_of_life)) {
    return PendingError::import_error(
        "tarv._tarv cannot be imported: the interpreter has no room left for the function that "
        "forgets the module's objects when it is finalised");
  }
  g_end_of_life_registered = true;
  return {};
}

// The module object's free function. A module object of a subinterpreter never held anything.
void free_module(void* /*module*/) {
  if (!boundary::in_main_interpreter()) return;
  boundary::InterpreterLife::give_back_all();
}

Outcome<void> execute(Borrowed module) {
  // The exception type and the classes are shared by the whole process, and the engine's records
  // come from the main interpreter's allocator; no other interpreter may hold them.
  if (!boundary::in_main_interpreter()) {
    return PendingError::import_error(
        "tarv._tarv cannot be imported in a subinterpreter: its types and records are shared by "
        "the whole process");
  }
  TARV_TRY(register_end_of_life());
  // Made now so that reporting an internal failure later never has to create anything, and
  // raising a fixed message never has to make its str: nothing a call raises is made on its first
  // raise, where another thread could wait for it or a fork could copy it half made.
  TARV_TRY(boundary::internal_failure_type());
  TARV_TRY(boundary::InterpreterLife::make_all());

  TARV_TRY_LET(Owned all, or_internal_failure(boundary::new_list(std::size(EXPORTS))));
  for (std::size_t i = 0; i < std::size(EXPORTS); ++i) {
    TARV_TRY_LET(Owned name, or_internal_failure(boundary::new_str(EXPORTS[i].name)));
    boundary::put_item(all.borrowed(), i, std::move(name));
  }
  TARV_TRY(boundary::set_attribute(module, "__all__", all.borrowed()));
  for (const Export& entry : EXPORTS) {
    TARV_TRY_LET(Owned value, entry.make(module));
    TARV_TRY(boundary::set_attribute(module, entry.name, value.borrowed()));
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
PyMODINIT_FUNC PyInit__tarv(void) {
  return tarv::boundary::initialise_definition(tarv::mod::g_module_definition);
}
