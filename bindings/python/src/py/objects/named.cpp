#include "py/objects/named.hpp"

#include <span>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/entry/entry_frame.hpp"
#include "boundary/failures/raising.hpp"
#include "boundary/lifetime/class_binding.hpp"
#include "engine/fault.hpp"
#include "engine/runtime.hpp"
#include "py/objects/generic_alias.hpp"

namespace tarv::objects {
namespace {

using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

PyObject* get_value(PyObject* self, void*) {
  return boundary::enter([self]() -> Outcome<Owned> {
    const NamedContents& contents = boundary::contents_of<NamedClass>(self);
    if (TARV_UNLIKELY(!engine::is_live(contents.name))) {
      return PendingError::authorization_error(engine::FaultCode::OutOfScope);
    }
    // A Named is made with its value and holds it until it is freed: told so, the compiler
    // leaves out the reference's test for nothing.
    if (contents.value.get() == nullptr) __builtin_unreachable();
    return contents.value.clone();
  });
}

PyObject* repr(PyObject*) {
  // The text never depends on the value or the scope, so it reveals nothing.
  return boundary::enter([]() -> Outcome<Owned> {
    return boundary::or_internal_failure(boundary::new_str("Named(<opaque>)"));
  });
}

PyMethodDef g_methods[] = {
    class_getitem_method<NamedClass>(),
    {nullptr, nullptr, 0, nullptr},
};

// With no setter, assigning to value from Python raises AttributeError.
PyGetSetDef g_getset[] = {
    {"value", get_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No zero entry ends this table, because it is handed out as a span that carries its length.
PyType_Slot g_type_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
};

}  // namespace

std::span<const PyType_Slot> NamedClass::slots() noexcept { return g_type_slots; }

}  // namespace tarv::objects
