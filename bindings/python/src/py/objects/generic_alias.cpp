/*
 * Builds what subscripting a class returns, by importing types, reading GenericAlias from it and
 * calling that with the class and the item.
 */
#include "py/objects/generic_alias.hpp"

#include <utility>

#include "boundary/outcome.hpp"
#include "boundary/raising.hpp"
#include "boundary/ref.hpp"

namespace tarv::objects {

using boundary::adopt;
using boundary::Borrowed;
using boundary::call_interpreter;
using boundary::Outcome;
using boundary::Owned;
using boundary::required;

Outcome<Owned> generic_alias(Borrowed cls, Borrowed item) {
  Owned module_name = required(adopt(PyUnicode_FromString("types")));
  Outcome<Owned> module =
      adopt(call_interpreter([&] { return PyImport_Import(module_name.get()); }));
  module_name.reset();
  if (!module) return std::move(module).error();
  Owned attribute_name = required(adopt(PyUnicode_FromString("GenericAlias")));
  Outcome<Owned> alias = adopt(
      call_interpreter([&] { return PyObject_GetAttr(module->get(), attribute_name.get()); }));
  attribute_name.reset();
  if (!alias) return std::move(alias).error();
  // The item stays one argument even when it is a tuple: Proof[str, int] packs (Proof, (str,
  // int)), and GenericAlias itself spreads the inner tuple into its type arguments.
  Owned arguments =
      required(adopt(call_interpreter([&] { return PyTuple_Pack(2, cls.get(), item.get()); })));
  // The arguments, the alias type and the module go, in that order, once the result is made.
  return adopt(
      call_interpreter([&] { return PyObject_Call(alias->get(), arguments.get(), nullptr); }));
}

}  // namespace tarv::objects
