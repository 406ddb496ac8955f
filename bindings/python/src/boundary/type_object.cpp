#include "boundary/type_object.hpp"

namespace tarv::boundary {

PyTypeObject* build_type(PyType_Spec& spec, const char* class_name) {
  PyObject* type = PyType_FromSpec(&spec);
  if (type != nullptr) return reinterpret_cast<PyTypeObject*>(type);
  Owned cause = take_exception();
  PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", class_name);
  if (!cause) return nullptr;
  Owned error = take_exception();
  if (!error) return nullptr;
  PyException_SetCause(error.get(), cause.release());  // steals the cause
  restore_exception(std::move(error));
  return nullptr;
}

}  // namespace tarv::boundary
