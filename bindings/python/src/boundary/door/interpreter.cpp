/*
 * Wraps interpreter calls so that a null or negative result becomes a `PendingError` carrying the
 * pending exception. Names passed as string views are first made into str objects, and a failure
 * there is passed through `or_internal_failure` before it is returned.
 */
#include "boundary/door/interpreter.hpp"

#include <string_view>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/failures/raising.hpp"

namespace tarv::boundary {

Outcome<Owned> import_module(std::string_view name) noexcept {
  // The name is a text the module always expects to make.
  TARV_TRY_LET(Owned text, or_internal_failure(new_str(name)));
  return result_of(PyImport_Import(text.get()));
}

Outcome<Owned> get_attribute(Borrowed object, std::string_view name) noexcept {
  TARV_TRY_LET(Owned text, or_internal_failure(new_str(name)));
  return result_of(PyObject_GetAttr(object.get(), text.get()));
}

Outcome<void> set_attribute(Borrowed object, const char* name, Borrowed value) noexcept {
  // This call reports failure by a negative number, not a null, so `result_of` does not fit.
  if (PyObject_SetAttrString(object.get(), name, value.get()) < 0) return PendingError::fetch();
  return {};
}

Outcome<Owned> call(Borrowed callable, Borrowed arguments) noexcept {
  return result_of(PyObject_Call(callable.get(), arguments.get(), nullptr));
}

bool in_main_interpreter() noexcept {
  // The main interpreter has ID 0.
  return PyInterpreterState_GetID(PyInterpreterState_Get()) == 0;
}

bool call_after_finalisation(void (*function)()) noexcept { return Py_AtExit(function) == 0; }

Outcome<Owned> new_function(PyMethodDef& definition, Borrowed module) noexcept {
  TARV_TRY_LET(Owned module_name, result_of(PyModule_GetNameObject(module.get())));
  // The module is bound as the function's self argument and its name becomes `__module__`. The
  // function keeps a pointer to `definition`, which must therefore outlive it.
  return result_of(PyCMethod_New(&definition, module.get(), module_name.get(), nullptr));
}

PyObject* initialise_definition(PyModuleDef& definition) noexcept {
  return PyModuleDef_Init(&definition);
}

}  // namespace tarv::boundary
