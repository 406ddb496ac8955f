// The one door from the classes and the module to the interpreter: every C API call they make is
// one of these typed wrappers. Each one knows, once, whether its call can run Python code, how it
// meets a null (the interpreter's error as a PendingError, or the internal-failure path where a
// failure is not expected), and what it hands back (`Outcome<Owned>`, `Outcome<Borrowed>`, or a
// plain value where the call cannot fail).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"

namespace tarv::boundary {

// --- Objects the module makes ---------------------------------------------------------------

// A new str holding `text` (UTF-8). Making a str runs no Python code.
inline Outcome<Owned> new_str(std::string_view text) noexcept {
  return result_of(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// A new int.
inline Outcome<Owned> new_int(long value) noexcept { return result_of(PyLong_FromLong(value)); }

// A new list of `count` empty slots, each filled once with `put_item`. The allocation can run the
// collector, and so finalisers.
inline Outcome<Owned> new_list(std::size_t count) noexcept {
  return result_of(PyList_New(static_cast<Py_ssize_t>(count)));
}

// A new tuple of `count` empty slots, kept from the collector until `finish_tuple`, so that no
// traversal or finaliser reaches a slot still empty. The allocation can run the collector.
inline Outcome<Owned> new_tuple_to_fill(std::size_t count) noexcept {
  Outcome<Owned> tuple = result_of(PyTuple_New(static_cast<Py_ssize_t>(count)));
  if (tuple && count != 0) PyObject_GC_UnTrack(tuple->get());
  return tuple;
}
// Hands the collector a tuple from `new_tuple_to_fill` whose every slot is filled.
inline void finish_tuple(Borrowed tuple, std::size_t count) noexcept {
  if (count != 0) PyObject_GC_Track(tuple.get());
}

// A new tuple of the two objects. The allocation can run the collector.
inline Outcome<Owned> new_pair(Borrowed first, Borrowed second) noexcept {
  return result_of(PyTuple_Pack(2, first.get(), second.get()));
}

// Fills slot `index` of a list or tuple made empty here, which takes `item` over; nothing it held
// is released, so no Python code runs.
inline void put_item(Borrowed list, std::size_t index, Owned item) noexcept {
  PyList_SetItem(list.get(), static_cast<Py_ssize_t>(index), item.hand_over());
}
inline void put_tuple_item(Borrowed tuple, std::size_t index, Owned item) noexcept {
  PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(index), item.hand_over());
}

// --- Reading what the interpreter gives ---------------------------------------------------

// The object's type, borrowed from the object.
inline PyTypeObject* type_of(Borrowed object) noexcept { return Py_TYPE(object.get()); }

// The type tests of arguments. Each is followed, where it fails, by the one type-mismatch error,
// `PendingError::type_mismatch(object, the type tested)`, made as the test's own branch so that
// the path that passes holds nothing but the test.
// Whether `object` is an instance of `type` or of a subtype of it. The subtype test reads the
// type's method resolution order and runs no Python code.
[[gnu::always_inline]] inline bool is_instance(Borrowed object, PyTypeObject* type) noexcept {
  PyTypeObject* actual = type_of(object);
  return actual == type || PyType_IsSubtype(actual, type);
}

// Whether `object` is a str or of a subtype of it, by its type's flag; `str_type` is the type
// that the mismatch error names.
inline bool is_str(Borrowed object) noexcept { return PyUnicode_Check(object.get()); }
inline PyTypeObject* str_type() noexcept { return &PyUnicode_Type; }

// The UTF-8 bytes of a str, borrowed from it. A text that cannot be encoded (a lone surrogate)
// gives a view without data, with the interpreter's UnicodeEncodeError pending for
// `PendingError::fetch`: a plain view keeps the bytes in registers on the path that succeeds.
// Encoding runs no Python code.
[[gnu::always_inline]] inline std::string_view utf8_of(Borrowed str) noexcept {
  Py_ssize_t length = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(str.get(), &length);
  return {bytes, bytes == nullptr ? 0 : static_cast<std::size_t>(length)};
}

// --- Calls that run Python code -----------------------------------------------------------

// `import name`, through the interpreter's import machinery (and its module cache).
[[gnu::cold]] Outcome<Owned> import_module(std::string_view name) noexcept;
// `getattr(object, name)`.
[[gnu::cold]] Outcome<Owned> get_attribute(Borrowed object, std::string_view name) noexcept;
// `setattr(object, name, value)`.
[[gnu::cold]] Outcome<void> set_attribute(Borrowed object, const char* name,
                                          Borrowed value) noexcept;
// `callable(*arguments)`, with a tuple of positional arguments and no keywords.
[[gnu::cold]] Outcome<Owned> call(Borrowed callable, Borrowed arguments) noexcept;

// --- Module definition and publication ----------------------------------------------------

// Whether this runs in the main interpreter.
[[gnu::cold]] bool in_main_interpreter() noexcept;
// Asks the interpreter to call `function` at the very end of its finalisation, after its objects
// and its lock are gone; false when it has no room left for another such function.
[[gnu::cold]] bool call_after_finalisation(void (*function)()) noexcept;
// A builtin function of `module` made from its method table entry.
[[gnu::cold]] Outcome<Owned> new_function(PyMethodDef& definition, Borrowed module) noexcept;
// The module definition, ready for multi-phase initialisation.
[[gnu::cold]] PyObject* initialise_definition(PyModuleDef& definition) noexcept;

}  // namespace tarv::boundary
