#include "py/objects/named.hpp"

#include "boundary/entry_frame.hpp"
#include "boundary/raising.hpp"
#include "py/objects/generic_alias.hpp"

namespace tarv::objects {
namespace {

using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

PyObject* get_value(PyObject* self, void*) {
  return boundary::enter([self]() noexcept -> Outcome<Owned> {
    const NamedContents& contents = boundary::contents_of<NamedClass>(self);
    if (TARV_UNLIKELY(!engine::is_live(contents.name))) {
      return PendingError::authorization(engine::FaultCode::OutOfScope);
    }
    // A Named always holds its value.
    Py_INCREF(contents.value.get());
    return Owned::steal(contents.value.get());
  });
}

PyObject* repr(PyObject*) {
  // The text never depends on the value or the scope, so it reveals nothing.
  return boundary::enter([]() -> Outcome<Owned> {
    return boundary::required(boundary::adopt(PyUnicode_FromString("Named(<opaque>)")));
  });
}

PyMethodDef methods[] = {
    class_getitem_method<NamedClass>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"value", get_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot type_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
};

}  // namespace

std::span<const PyType_Slot> NamedClass::slots() noexcept { return type_slots; }

}  // namespace tarv::objects
