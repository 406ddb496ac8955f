// Subscription of the module's classes in annotations: Named[int], Proof[str, int].
#pragma once

#include "boundary/call_binding.hpp"
#include "boundary/entry_frame.hpp"
#include "boundary/outcome.hpp"

namespace tarv::objects {

// types.GenericAlias(cls, item), looked up afresh on every call; every failure passes unchanged.
boundary::Outcome<boundary::Owned> generic_alias(boundary::Borrowed cls, boundary::Borrowed item);

template <class Class>
PyObject* class_getitem(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* PARAMETERS[] = {"item"};
  static constexpr boundary::CallDescription DESCRIPTION{
      Class::NAME, "__class_getitem__", PARAMETERS, {}};
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<DESCRIPTION>(
      call, [&](const auto& bound) -> boundary::Outcome<boundary::Owned> {
        return generic_alias(cls, bound.slots[0]);
      });
}

template <class Class>
constexpr PyMethodDef class_getitem_method() noexcept {
  return {"__class_getitem__",
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(class_getitem<Class>)),
          METH_FASTCALL | METH_KEYWORDS | METH_CLASS, "__class_getitem__($cls, item)\n--\n\n"};
}

}  // namespace tarv::objects
