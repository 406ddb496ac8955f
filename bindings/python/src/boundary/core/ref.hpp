// References to interpreter objects: owned (Owned) and borrowed (Borrowed).
#pragma once

#include <utility>

#include "boundary/core/python.hpp"

namespace tarv::boundary {

class Owned;

// A borrowed reference: something else keeps the object alive for as long as this is used
// (argument slots, the caller's argument array, the process-wide cells). As small as the pointer
// and without a destructor, so it costs nothing and cannot release anything by mistake. An owned
// reference is taken with `clone()`.
class Borrowed {
 public:
  constexpr Borrowed() noexcept = default;
  constexpr Borrowed(PyObject* object) noexcept : object_(object) {}
  // A type object is an object like any other.
  Borrowed(PyTypeObject* type) noexcept : object_(reinterpret_cast<PyObject*>(type)) {}

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  [[nodiscard]] Owned clone() const noexcept;

 private:
  PyObject* object_ = nullptr;
};

// An owned strong reference, or nothing. Move-only: a second reference is taken with `clone()`.
// Releasing one can run arbitrary Python code (a finaliser).
class Owned {
 public:
  Owned() noexcept = default;
  // Takes over a reference the caller owns (a new reference from the interpreter).
  static Owned adopt(PyObject* object) noexcept { return Owned(object); }

  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // A reference is taken once and held until it is handed over or dropped; nothing reassigns one.
  Owned& operator=(Owned&&) = delete;
  ~Owned() { Py_XDECREF(object_); }

  [[nodiscard]] Owned clone() const noexcept { return borrowed().clone(); }
  // Hands the reference over to the caller, which owns it from then on; nothing is released.
  [[nodiscard]] PyObject* hand_over() noexcept { return std::exchange(object_, nullptr); }

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  [[nodiscard]] Borrowed borrowed() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit Owned(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

inline Owned Borrowed::clone() const noexcept {
  Py_XINCREF(object_);
  return Owned::adopt(object_);
}

}  // namespace tarv::boundary
