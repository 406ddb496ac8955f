// Subscription of the module's classes in annotations: Named[int], Proof[str, int].
#pragma once

#include "boundary/core/outcome.hpp"
#include "boundary/entry/call_binding.hpp"
#include "boundary/entry/entry_frame.hpp"

namespace tarv::objects {

// types.GenericAlias(cls, item), looked up afresh on every call; every failure passes unchanged.
boundary::Outcome<boundary::Owned> generic_alias(boundary::Borrowed cls, boundary::Borrowed item);

inline constexpr const char* CLASS_GETITEM_PARAMETERS[] = {"item"};

template <class Class>
inline constexpr boundary::CallDescription CLASS_GETITEM{.owner = Class::NAME,
                                                         .name = "__class_getitem__",
                                                         .positional = CLASS_GETITEM_PARAMETERS,
                                                         .class_method = true};

template <class Class>
PyObject* class_getitem(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<CLASS_GETITEM<Class>>(
      call, [&](const auto& bound) -> boundary::Outcome<boundary::Owned> {
        return generic_alias(cls, bound.slots[0]);
      });
}

// The `__class_getitem__` entry of the method table of `Class`.
template <class Class>
PyMethodDef class_getitem_method() noexcept {
  return boundary::fast_call_method<CLASS_GETITEM<Class>, class_getitem<Class>>();
}

}  // namespace tarv::objects
