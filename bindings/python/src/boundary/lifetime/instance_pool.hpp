// Emptied instances of one class, kept for reuse.
#pragma once

#include "boundary/core/python.hpp"
#include "boundary/lifetime/spare_pool.hpp"

namespace tarv::boundary {

// Emptied instances kept for reuse, so that making and dropping objects costs no allocator call.
// A spare is an instance whose count reached zero and that the collector never finalised:
// untracked, its contents released, and holding no reference on its class (the class's cell holds
// one for the rest of the interpreter's life). It is reused only as a whole new instance, with the
// class reference and the one reference a new object starts with, and tracked once filled, as a
// fresh one is. What differs is outside the object: its memory stays allocated while it is kept
// (tracemalloc shows a reused instance under the traceback of the allocation that first made its
// memory, and counts kept spares as allocated), and the collector's count of allocations since
// its last run does not grow when a spare is reused, nor shrink when one is kept.
template <bool Collected>
class InstancePool {
 public:
  // A spare with the one reference a new object starts with and its class reference, or null
  // when there is none.
  PyObject* take() noexcept {
    PyObject* object = spares_.take();
    if (TARV_UNLIKELY(object == nullptr)) return nullptr;
    // A spare's count is zero. Taking its first reference as an increment, not a store, counts
    // it in a debug interpreter's reference total as a fresh allocation's would be, so the total
    // stays balanced with the decrement that released it.
    Py_INCREF(object);
    Py_INCREF(reinterpret_cast<PyObject*>(Py_TYPE(object)));
    return object;
  }

  // Keeps an emptied instance, which still holds its class reference for the caller to drop;
  // false when the caller must free it itself. An instance the collector has finalised carries
  // that mark in its collector header, which only a fresh allocation clears; it is never kept, so
  // every reused one starts unfinalised and its finaliser, if its class has one, runs as for a new
  // instance. That is asked only of an instance there is room for: a full pool, as when many are
  // dropped at once, costs the release no call.
  bool keep(PyObject* object) noexcept {
    if (!spares_.has_room()) return false;
    if (Collected && PyObject_GC_IsFinalized(object)) return false;
    return spares_.keep(object);
  }

  // Frees the memory of an emptied instance that is not kept. Every class's type inherits its
  // free function from `object`, as the collector's one for a collected class, and nothing can
  // change it from Python, so it is known here and needs no lookup in the type.
  static void free_memory(PyObject* object) noexcept {
    if constexpr (Collected) {
      PyObject_GC_Del(object);
    } else {
      PyObject_Free(object);
    }
  }

  // Frees every spare.
  void give_back() noexcept {
    while (PyObject* object = spares_.take()) free_memory(object);
  }

  // Forgets every spare without freeing it, once the interpreter whose memory it was has ended.
  void forget() noexcept { spares_.forget(); }

 private:
  SparePool<PyObject> spares_;
};

}  // namespace tarv::boundary
