#include "py/objects/names.hpp"

#include <cstddef>
#include <span>
#include <utility>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/entry/call_binding.hpp"
#include "boundary/entry/entry_frame.hpp"
#include "boundary/failures/fixed_text.hpp"
#include "boundary/failures/internal_fault_guard.hpp"
#include "boundary/failures/raising.hpp"
#include "boundary/lifetime/class_binding.hpp"
#include "engine/fault.hpp"
#include "engine/limits.hpp"
#include "engine/runtime.hpp"
#include "py/objects/generic_alias.hpp"
#include "py/objects/named.hpp"

namespace tarv::objects {
namespace {

using boundary::Outcome;
using boundary::Owned;
using boundary::PendingError;

boundary::FixedText g_entered_twice("A names scope can only be entered once");

constexpr boundary::CallDescription ENTER{.owner = NamesClass::NAME, .name = "__enter__"};

PyObject* names_enter(PyObject* self, PyObject*) {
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
        return PendingError::authorization_error(engine::FaultCode::OutOfScope);
      }
      const std::size_t count = contents.values.size();
      // The Named objects go straight into the result, which releases those made so far if the
      // entry fails. It is kept from the collector until it is full, so no traversal or
      // finaliser ever reaches its empty slots, and so are they.
      TARV_TRY_LET(Owned tuple, boundary::or_internal_failure(boundary::new_tuple_to_fill(count)));
      // Borrowed from the tuple, to hand them to the collector once it holds them all.
      PyObject* made[engine::MAX_SUBJECTS];
      for (std::size_t i = 0; i < count; ++i) {
        // Every allocation can run interpreter code (the collector, finalisers) that may close
        // this scope, so it is read again after each one, the last included: an entry never hands
        // out names of a closed scope.
        if (engine::is_closed(scope)) {
          return PendingError::authorization_error(engine::FaultCode::OutOfScope);
        }
        engine::TokenRef token = engine::make_token(contents.scope.clone());
        if (TARV_UNLIKELY(!token)) return PendingError::memory_error();
        engine::Name name(std::move(token));
        TARV_TRY_LET(Owned named, new_untracked_named(contents.values[i].clone(), std::move(name)));
        made[i] = named.get();
        boundary::put_tuple_item(tuple.borrowed(), i, std::move(named));
      }
      if (engine::is_closed(scope)) {
        return PendingError::authorization_error(engine::FaultCode::OutOfScope);
      }
      // The tuple first, then its Named objects in order, as the collector's list would hold
      // them had each been tracked when it was made. A young collection walks that list with
      // everything it holds presumed unreachable until something reachable is seen to hold it:
      // an object met before its holder is moved aside and back behind it, and the tuple's
      // traversal visits its items last to first, so Named objects tracked before their tuple
      // would end up in the reverse order of their memory, which every later full collection
      // then walks backwards.
      boundary::finish_tuple(tuple.borrowed(), count);
      for (std::size_t i = 0; i < count; ++i) NamedType::track(boundary::Borrowed(made[i]));
      return tuple;
    });
  });
}

constexpr const char* EXIT_PARAMETERS[] = {"_exc_type", "_exc_value", "_traceback"};
constexpr boundary::CallDescription EXIT{
    .owner = NamesClass::NAME, .name = "__exit__", .positional = EXIT_PARAMETERS};

PyObject* names_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const boundary::FastCall call{args, nargs, kwnames};
  return boundary::enter_bound<EXIT>(call, [&](const auto& /*bound*/) -> Outcome<Owned> {
    engine::close(*boundary::contents_of<NamesClass>(self).scope.get());
    return boundary::Borrowed(Py_False).clone();
  });
}

PyMethodDef g_methods[] = {
    class_getitem_method<NamesClass>(),
    boundary::no_argument_method<ENTER, names_enter>(),
    boundary::fast_call_method<EXIT, names_exit>(),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_type_slots[] = {
    {Py_tp_methods, g_methods},
};

}  // namespace

std::span<const PyType_Slot> NamesClass::slots() noexcept { return g_type_slots; }

}  // namespace tarv::objects
