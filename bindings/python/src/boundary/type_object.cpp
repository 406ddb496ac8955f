#include "boundary/type_object.hpp"

namespace tarv::boundary {

PyTypeObject* build_type(PyType_Spec& spec, const char* class_name) {
  PyObject* type = PyType_FromSpec(&spec);
  if (type != nullptr) return reinterpret_cast<PyTypeObject*>(type);
  PyObject *cause_type = nullptr, *cause = nullptr, *traceback = nullptr;
  PyErr_Fetch(&cause_type, &cause, &traceback);
  PyErr_NormalizeException(&cause_type, &cause, &traceback);
  if (cause != nullptr && traceback != nullptr) PyException_SetTraceback(cause, traceback);
  Py_XDECREF(cause_type);
  Py_XDECREF(traceback);
  PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", class_name);
  if (cause != nullptr) {
    PyObject *type_now = nullptr, *error = nullptr, *traceback_now = nullptr;
    PyErr_Fetch(&type_now, &error, &traceback_now);
    PyErr_NormalizeException(&type_now, &error, &traceback_now);
    if (error != nullptr) {
      PyException_SetCause(error, cause);  // steals the cause
    } else {
      Py_DECREF(cause);
    }
    PyErr_Restore(type_now, error, traceback_now);
  }
  return nullptr;
}

}  // namespace tarv::boundary
