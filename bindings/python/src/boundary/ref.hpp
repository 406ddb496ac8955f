// References to interpreter objects: owned (Ref) and borrowed (Borrowed).
#pragma once

#include <utility>

#include "boundary/python.hpp"
#include "boundary/thread_end.hpp"

namespace tarv::boundary {

class Ref;

// A borrowed reference: something else keeps the object alive for as long as this is used
// (argument slots, the caller's argument array, the process-wide cells). As small as the pointer
// and without a destructor, so it costs nothing and cannot release anything by mistake. An owned
// reference is taken with `new_ref()`.
class Borrowed {
 public:
  constexpr Borrowed() noexcept = default;
  constexpr Borrowed(PyObject* object) noexcept : object_(object) {}

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  [[nodiscard]] Ref new_ref() const noexcept;

 private:
  PyObject* object_ = nullptr;
};

// An owned strong reference, or nothing. Move-only: a second reference is taken with `clone()`.
//
// Releasing a reference can run arbitrary Python code (a finaliser), and a thread that the
// interpreter ends during finalisation is unwound from inside that code. The destructor is
// therefore not noexcept, so the unwinding passes through instead of terminating the process,
// and a thread that is being ended releases nothing (see thread_end.hpp).
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a reference the caller owns (a new reference from the interpreter).
  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  // Takes a new reference of its own on an object someone else keeps alive.
  static Ref new_ref(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept(false) {
    if (this != &other) drop(std::exchange(object_, std::exchange(other.object_, nullptr)));
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() noexcept(false) { drop(object_); }

  [[nodiscard]] Ref clone() const noexcept { return new_ref(object_); }
  void reset() noexcept(false) { drop(std::exchange(object_, nullptr)); }
  // Hands the reference to the caller.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  [[nodiscard]] Borrowed borrowed() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  static void drop(PyObject* object) noexcept(false) {
    if (object == nullptr || thread_ending()) return;
    call_interpreter([object] { Py_DECREF(object); });
  }

  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

inline Ref Borrowed::new_ref() const noexcept { return Ref::new_ref(object_); }

}  // namespace tarv::boundary
