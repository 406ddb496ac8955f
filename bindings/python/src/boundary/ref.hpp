// Owned references to interpreter objects.
#pragma once

#include <utility>

#include "boundary/python.hpp"
#include "boundary/thread_end.hpp"

namespace tarv::boundary {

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
  // Takes a new reference on a borrowed object.
  static Ref borrow(PyObject* object) noexcept {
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

  Ref clone() const noexcept { return borrow(object_); }
  void reset() noexcept(false) { drop(std::exchange(object_, nullptr)); }
  // Hands the reference to the caller.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  static void drop(PyObject* object) noexcept(false) {
    if (object == nullptr || thread_ending()) return;
    call_interpreter([object] { Py_DECREF(object); });
  }

  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace tarv::boundary
