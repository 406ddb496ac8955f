#include "py/objects/generic_alias.hpp"

#include "boundary/internal_failure.hpp"

namespace tarv::objects {

using boundary::call_interpreter;
using boundary::expect_object;
using boundary::Owned;
using boundary::PendingError;

boundary::Outcome<Owned> generic_alias(PyObject* cls, PyObject* item) {
  Owned module_name = expect_object(PyUnicode_FromString("types"));
  Owned module = Owned::steal(call_interpreter([&] { return PyImport_Import(module_name.get()); }));
  module_name.reset();
  if (!module) return PendingError::fetch();
  Owned attribute_name = expect_object(PyUnicode_FromString("GenericAlias"));
  Owned alias = Owned::steal(
      call_interpreter([&] { return PyObject_GetAttr(module.get(), attribute_name.get()); }));
  attribute_name.reset();
  if (!alias) return PendingError::fetch();
  Owned arguments = expect_object(call_interpreter([&] { return PyTuple_Pack(2, cls, item); }));
  Owned result = Owned::steal(
      call_interpreter([&] { return PyObject_Call(alias.get(), arguments.get(), nullptr); }));
  arguments.reset();
  alias.reset();
  module.reset();
  if (!result) return PendingError::fetch();
  return result;
}

}  // namespace tarv::objects
