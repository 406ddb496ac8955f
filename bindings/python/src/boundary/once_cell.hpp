// A process-wide object made once, by whichever thread needs it first.
#pragma once

#include <atomic>

#include "boundary/python.hpp"
#include "boundary/ref.hpp"
#include "boundary/thread_end.hpp"

namespace tarv::boundary {

// Detaches the thread from the interpreter for the guard's lifetime. Re-attaching is where an
// ended thread is unwound (see thread_end.hpp), so the destructor lets that pass.
class Detached {
 public:
  Detached() noexcept : state_(PyEval_SaveThread()) {}
  ~Detached() noexcept(false) {
    PyThreadState* state = state_;
    call_interpreter([state] { PyEval_RestoreThread(state); });
  }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  PyThreadState* state_;
};

// Holds a strong reference for the rest of the process once filled. Only the thread holding the
// cell's claim makes the object. A thread that finds the cell empty detaches from the interpreter
// before it waits for the claim, so no thread ever waits for it while attached; the one thread
// that initialises re-attaches holding it. This rules out a deadlock between the claim and the
// interpreter lock. A failed creation leaves the cell empty for the next attempt.
class OnceCell {
 public:
  [[nodiscard]] Borrowed peek() const noexcept { return value_.load(std::memory_order_acquire); }

  // Returns the object, or nothing with the interpreter's error set by `make` (which returns a
  // new reference or null).
  template <class Make>
  Borrowed get_or_init(Make&& make) {
    if (Borrowed value = peek()) return value;
    // Making the object can run Python code that needs the object again on this same thread;
    // waiting for our own claim would never end, so that use fails instead.
    const unsigned long self = PyThread_get_thread_ident();
    if (initialiser_.load(std::memory_order_relaxed) == self) {
      PyErr_SetString(PyExc_RuntimeError, "re-entrant initialisation of a module object");
      return {};
    }
    Claim claim(*this);
    {
      Detached detached;
      claim.wait();
    }
    if (Borrowed value = peek()) return value;
    initialiser_.store(self, std::memory_order_relaxed);
    struct ClearInitialiser {
      std::atomic<unsigned long>& id;
      ~ClearInitialiser() { id.store(0, std::memory_order_relaxed); }
    } clear{initialiser_};
    PyObject* made = call_interpreter(make);
    if (made != nullptr) value_.store(made, std::memory_order_release);
    return made;
  }

 private:
  // The right to make the object, released when the claim goes out of scope.
  class Claim {
   public:
    explicit Claim(OnceCell& cell) noexcept : cell_(cell) {}
    ~Claim() {
      if (held_) cell_.busy_.store(false, std::memory_order_release);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    // Waits, detached, for the claim. Contention is rare and short (one creation), so a loop
    // that yields and then sleeps is enough.
    void wait() noexcept;

   private:
    OnceCell& cell_;
    bool held_ = false;
  };

  std::atomic<PyObject*> value_{nullptr};
  std::atomic<unsigned long> initialiser_{0};
  std::atomic<bool> busy_{false};
};

}  // namespace tarv::boundary
