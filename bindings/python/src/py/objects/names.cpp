#include "py/objects/names.hpp"

#include <cstddef>
#include <span>
#include <utility>

#include "boundary/call_binding.hpp"
#include "boundary/entry_frame.hpp"
#include "boundary/fixed_text.hpp"
#include "boundary/outcome.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/raising.hpp"
#include "boundary/ref.hpp"
#include "boundary/thread_end.hpp"
#include "boundary/type_object.hpp"
#include "engine/fault.hpp"
#include "engine/runtime.hpp"
#include "py/objects/generic_alias.hpp"
#include "py/objects/named.hpp"

namespace tarv::objects {
namespace {

using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

boundary::FixedText g_entered_twice("A names scope can only be entered once");

PyObject* enter_scope(PyObject* self, PyObject*) {
  return boundary::enter([self]() -> Outcome<Owned> {
    NamesContents& contents = boundary::contents_of<NamesClass>(self);
    // Set before anything can run interpreter code: a nested or concurrent second entry, which
    // can only come after this one under the interpreter lock, always finds it set.
    if (!contents.entered.set_first()) {
      return PendingError::value_error(g_entered_twice);
    }
    return boundary::guarded([&]() -> Outcome<Owned> {
      const engine::ScopeState& scope = *contents.scope.get();
      if (engine::is_closed(scope)) {
        return PendingError::authorization(engine::FaultCode::OutOfScope);
      }
      const auto count = static_cast<Py_ssize_t>(contents.values.size());
      // The Named objects go straight into the result, which releases those made so far if the
      // entry fails. It is kept from the collector until it is full, so no traversal or
      // finaliser ever reaches its empty slots.
      Owned tuple = boundary::required(
          boundary::adopt(boundary::call_interpreter([count] { return PyTuple_New(count); })));
      if (count != 0) PyObject_GC_UnTrack(tuple.get());
      for (Py_ssize_t i = 0; i < count; ++i) {
        // Every allocation can run interpreter code (the collector, finalisers) that may close
        // this scope, so it is read again after each one, the last included: an entry never hands
        // out names of a closed scope.
        if (engine::is_closed(scope)) {
          return PendingError::authorization(engine::FaultCode::OutOfScope);
        }
        engine::Name name(engine::make_token(), contents.scope.clone());
        Outcome<Owned> named =
            new_named(contents.values[static_cast<std::size_t>(i)].clone(), std::move(name));
        if (!named) return std::move(named).error();
        PyTuple_SetItem(tuple.get(), i, named.value().release());
      }
      if (engine::is_closed(scope)) {
        return PendingError::authorization(engine::FaultCode::OutOfScope);
      }
      if (count != 0) PyObject_GC_Track(tuple.get());
      return tuple;
    });
  });
}

PyObject* exit_scope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* PARAMETERS[] = {"_exc_type", "_exc_value", "_traceback"};
  static constexpr boundary::CallDescription DESCRIPTION{"Names", "__exit__", PARAMETERS, {}};
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<DESCRIPTION>(call, [&](const auto& /*bound*/) -> Outcome<Owned> {
    engine::close(*boundary::contents_of<NamesClass>(self).scope.get());
    return boundary::Borrowed(Py_False).clone();
  });
}

PyMethodDef g_methods[] = {
    class_getitem_method<NamesClass>(),
    {"__enter__", enter_scope, METH_NOARGS, "__enter__($self)\n--\n\n"},
    {"__exit__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(exit_scope)),
     METH_FASTCALL | METH_KEYWORDS, "__exit__($self, _exc_type, _exc_value, _traceback)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_type_slots[] = {
    {Py_tp_methods, g_methods},
};

}  // namespace

std::span<const PyType_Slot> NamesClass::slots() noexcept { return g_type_slots; }

}  // namespace tarv::objects
