// The binding of each of the module's classes: its type object, shared by the whole interpreter,
// and how its instances are made, emptied and kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "boundary/core/constexpr_text.hpp"
#include "boundary/core/fatal.hpp"
#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/entry/entry_frame.hpp"
#include "boundary/failures/raising.hpp"
#include "boundary/lifetime/instance_pool.hpp"
#include "boundary/lifetime/release_depth.hpp"
#include "boundary/once/interpreter_life.hpp"
#include "boundary/once/once_cell.hpp"

namespace tarv::boundary {

// The layout of every instance: the object header, then the class's contents inline.
template <class Contents>
struct Instance {
  PyObject header;
  Contents contents;
};

template <class Class>
Instance<typename Class::Contents>* instance_of(Borrowed object) noexcept {
  return reinterpret_cast<Instance<typename Class::Contents>*>(object.get());
}

// The contents of an instance of `Class`, which the caller has made sure `object` is.
template <class Class>
typename Class::Contents& contents_of(Borrowed object) noexcept {
  return instance_of<Class>(object)->contents;
}

// Builds a type object from its PyType_Spec, or fails with RuntimeError("An error occurred while
// initializing class <name>") chained to the interpreter's error.
[[gnu::cold]] Outcome<Owned> build_type(PyType_Spec& spec, const char* class_name) noexcept;

// The binding of one class: its type object's cell, filled once in each life of the interpreter
// (see forget), its slots and its spares. A Class provides:
// `Contents`, `NAME` (the class name, from which the full type name is made), `COLLECTED`
// (whether it takes part in the collector; a collected class provides `traverse_contents`), and
// `slots()`, the slots of its
// own: methods, getters, representation. The slots every class has are added here.
template <class Class>
class ClassBinding {
 public:
  // "tarv._tarv.<NAME>", a constant: the interpreter keeps a pointer to it on 3.11, so it must
  // outlive the type.
  static constexpr auto FULL_NAME = make_text<[](TextWriter& out) {
    out.append("tarv._tarv.");
    out.append(Class::NAME);
  }>();

  // Returns the type object (borrowed from the cell), or the RuntimeError of `build_type`.
  [[gnu::cold]] static Outcome<PyTypeObject*> get_or_make() noexcept {
    // Using the class's registration is what makes it, while the library is loaded.
    static_cast<void>(&life_);
    if (PyTypeObject* type = cell_.peek()) return type;
    std::span<const PyType_Slot> own = Class::slots();
    // The interpreter copies the slots while it builds the type, so they may live on the stack.
    PyType_Slot slots[MAX_OWN_SLOTS + COMMON_SLOTS + 1];
    if (own.size() > MAX_OWN_SLOTS) fatal("tarv: a class lists more slots than its type can take");
    std::size_t count = 0;
    for (const PyType_Slot& slot : own) slots[count++] = slot;
    slots[count++] = {Py_tp_base, &PyBaseObject_Type};
    slots[count++] = {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)};
    slots[count++] = {Py_tp_alloc, reinterpret_cast<void*>(refuse_alloc)};
    if constexpr (Class::COLLECTED) {
      slots[count++] = {Py_tp_traverse, reinterpret_cast<void*>(traverse)};
    }
    slots[count] = {0, nullptr};
    const unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                               (Class::COLLECTED ? Py_TPFLAGS_HAVE_GC : 0);
    PyType_Spec spec{FULL_NAME.data(), static_cast<int>(sizeof(Instance<typename Class::Contents>)),
                     0, flags, slots};
    TARV_TRY_LET(Owned built, build_type(spec, Class::NAME));
    auto* type = reinterpret_cast<PyTypeObject*>(built.get());
    // Two threads may both build the type; the first one published wins, and the other's goes
    // with `built`.
    PyTypeObject* published = cell_.publish(type);
    if (published != type) return published;
    // The cell holds the reference now.
    return reinterpret_cast<PyTypeObject*>(built.hand_over());
  }

  // For callers after the execution step, which has filled every cell: the type, or null when it
  // still cannot be built, once that failure has gone to the unraisable hook; the caller then
  // fails with `no_type()`, the internal failure. A plain pointer, so that the path that finds the
  // type holds nothing but the pointer.
  static PyTypeObject* type() noexcept {
    PyTypeObject* type = cell_.peek();
    if (TARV_LIKELY(type != nullptr)) return type;
    return get_slow();
  }
  [[gnu::cold]] static PendingError no_type() noexcept {
    return PendingError::internal_failure_formatted("failed to create type object for `%s`",
                                                    Class::NAME);
  }

  // Makes an instance whose contents are built in place from `args`. A failed allocation releases
  // the arguments (they die with the caller's frame) and yields the interpreter's error.
  template <class... Args>
  static Outcome<Owned> new_instance(Args&&... args) noexcept {
    return make<Class::COLLECTED>(std::forward<Args>(args)...);
  }

  // The same, for a collected class, without handing the instance to the collector: the caller
  // does that with `track` once the object that will hold it is tracked. The collector's list
  // keeps the order objects are tracked in, and an object tracked after what it holds costs every
  // later collection a move (see names.cpp). Until then no collection, finaliser or `gc` function
  // can reach the instance; if it is released untracked, its deallocation is the same.
  template <class... Args>
    requires Class::COLLECTED
  static Outcome<Owned> new_untracked_instance(Args&&... args) noexcept {
    return make<false>(std::forward<Args>(args)...);
  }

  // Hands the collector an instance from `new_untracked_instance`.
  static void track(Borrowed object) noexcept
    requires Class::COLLECTED
  {
    PyObject_GC_Track(object.get());
  }

 private:
  template <bool Track, class... Args>
  static Outcome<Owned> make(Args&&... args) noexcept {
    // Building the contents must not fail: the object would be left half made.
    static_assert(std::is_nothrow_constructible_v<typename Class::Contents, Args...>);
    PyObject* object = spares_.take();
    // A fresh allocation is made apart, so that it shares no code with this path: an entry
    // whose body is nothing else then needs no stack frame when a spare serves it.
    if (TARV_UNLIKELY(object == nullptr)) return make_fresh<Track>(std::forward<Args>(args)...);
    return fill<Track>(object, std::forward<Args>(args)...);
  }

  template <bool Track, class... Args>
  [[gnu::noinline]] static Outcome<Owned> make_fresh(Args&&... args) noexcept {
    PyTypeObject* type = ClassBinding::type();
    if (TARV_UNLIKELY(type == nullptr)) return no_type();
    // The object comes with a reference to its class. Its fields are filled before anything can
    // run interpreter code, and a collector class is tracked only once they are, so the
    // collector never sees an unfilled instance.
    PyObject* object = Class::COLLECTED ? _PyObject_GC_New(type) : _PyObject_New(type);
    // The null is met as `result_of` meets it, without an Outcome around the object.
    if (TARV_UNLIKELY(object == nullptr)) return PendingError::fetch();
    return fill<Track>(object, std::forward<Args>(args)...);
  }

  // Builds the contents in `object`, which is not yet an Owned: a failed allocation leaves
  // nothing to own.
  template <bool Track, class... Args>
  [[gnu::always_inline]] static Outcome<Owned> fill(PyObject* object, Args&&... args) noexcept {
    using Contents = typename Class::Contents;
    ::new (&instance_of<Class>(object)->contents) Contents(std::forward<Args>(args)...);
    if constexpr (Track) PyObject_GC_Track(object);
    return Owned::adopt(object);
  }

  // The slots every class has; get_or_make adds them to the class's own.
  static void dealloc(PyObject* self) noexcept {
    enter_release([self] {
      if constexpr (Class::COLLECTED) PyObject_GC_UnTrack(self);
      release_bounded(self, empty_and_free);
    });
  }

  // Instances are made only by the module; an allocation through the class (a `__new__` assigned
  // to it from Python reaches here by way of object.__new__) would make one with empty contents.
  static PyObject* refuse_alloc(PyTypeObject*, Py_ssize_t) noexcept {
    return enter([]() noexcept -> Outcome<Owned> {
      return PendingError::type_error_formatted("cannot create '%s' instances", FULL_NAME.data());
    });
  }

  static int traverse(PyObject* self, visitproc visit, void* arg) {
    TraversalMark mark;
    return Class::traverse_contents(contents_of<Class>(self), visit, arg);
  }

  static constexpr std::size_t MAX_OWN_SLOTS = 8;
  static constexpr std::size_t COMMON_SLOTS = 4;

  // Releases the contents, then keeps the emptied instance as a spare or frees its memory, and
  // drops its reference on its class either way.
  static void empty_and_free(PyObject* self) noexcept {
    using Contents = typename Class::Contents;
    instance_of<Class>(self)->contents.~Contents();
    PyTypeObject* type = Py_TYPE(self);
    if (!spares_.keep(self)) InstancePool<Class::COLLECTED>::free_memory(self);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
  }

  [[gnu::cold]] static PyTypeObject* get_slow() noexcept {
    Outcome<PyTypeObject*> type = get_or_make();
    if (type) return *type;
    PendingError reported = fail_internally(std::move(type).error());
    return nullptr;
  }

  static inline PublishFirstCell<PyTypeObject> cell_;
  static inline InstancePool<Class::COLLECTED> spares_;
  // The spares are given back, always safe as nothing alive refers to one; the cell and the
  // spares are forgotten, so that a new life of the interpreter builds its own type and reuses
  // nothing of the old one.
  struct Life final : InterpreterLife {
    void give_back() noexcept override { spares_.give_back(); }
    void forget() noexcept override {
      cell_.forget();
      spares_.forget();
    }
  };
  static inline Life life_;
};

}  // namespace tarv::boundary
