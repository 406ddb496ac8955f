/*
 * Lets Python read an issued proof: its kind as text, its evidence, and a repr built from the
 * kind. The getters and the repr only read the instance's contents, so a proof looks the same
 * however often it is asked. The subjects are not exposed here; `require` of ProofKind reads them.
 */
#include "py/objects/proof.hpp"

#include <cstring>
#include <span>
#include <string_view>

#include "boundary/core/outcome.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/entry/entry_frame.hpp"
#include "boundary/failures/raising.hpp"
#include "boundary/lifetime/class_binding.hpp"
#include "engine/limits.hpp"
#include "py/objects/authority.hpp"
#include "py/objects/generic_alias.hpp"

namespace tarv::objects {
namespace {

using boundary::Outcome;
using boundary::Owned;

PyObject* get_kind(PyObject* self, void*) {
  return boundary::enter([self]() -> Outcome<Owned> {
    return kind_text(*boundary::contents_of<ProofClass>(self).authority.get());
  });
}

PyObject* get_evidence(PyObject* self, void*) {
  return boundary::enter([self]() -> Outcome<Owned> {
    const Owned& evidence = boundary::contents_of<ProofClass>(self).evidence;
    // Empty evidence is read back as None, so the getter never hands a null reference to the
    // interpreter.
    return evidence ? evidence.clone() : boundary::Borrowed(Py_None).clone();
  });
}

PyObject* repr(PyObject* self) {
  return boundary::enter([self]() -> Outcome<Owned> {
    std::string_view kind = boundary::contents_of<ProofClass>(self).authority->text();
    // Holds `Proof(`, the kind and `)`, at most MAX_KIND_LEN + 7 characters. The copy checks no
    // length, so it relies on that limit.
    char text[engine::MAX_KIND_LEN + 8];
    // The text's length is passed with it; it needs no terminator.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(text, "Proof(", 6);
    std::memcpy(text + 6, kind.data(), kind.size());
    // For the kind `admin`, the bracket lands at index 11 and the str is 12 characters long.
    text[6 + kind.size()] = ')';
    return boundary::or_internal_failure(
        boundary::new_str(std::string_view(text, kind.size() + 7)));
  });
}

PyMethodDef g_methods[] = {
    class_getitem_method<ProofClass>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getset[] = {
    {"kind", get_kind, nullptr, nullptr, nullptr},
    {"evidence", get_evidence, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_type_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
};

}  // namespace

std::span<const PyType_Slot> ProofClass::slots() noexcept { return g_type_slots; }

}  // namespace tarv::objects
