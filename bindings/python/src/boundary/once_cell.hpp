// A process-wide object made once, by whichever thread needs it first.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "boundary/python.hpp"
#include "boundary/thread_end.hpp"

namespace tarv::boundary {

// Holds a strong reference for the rest of the process once filled. A thread that finds the cell
// empty detaches from the interpreter before it takes the cell's lock, so no thread ever waits for
// the lock while attached; the one thread that initialises re-attaches inside the lock. This rules
// out a deadlock between the lock and the interpreter lock. A failed creation leaves the cell empty
// for the next attempt.
class OnceCell {
 public:
  PyObject* peek() const noexcept { return value_.load(std::memory_order_acquire); }

  // Returns the object (borrowed), or null with the interpreter's error set by `make` (which
  // returns a new reference or null).
  template <class Make>
  PyObject* get_or_init(Make&& make) {
    if (PyObject* value = peek()) return value;
    // Making the object can run Python code that needs the object again on this same thread;
    // waiting for our own lock would never end, so that use fails instead.
    if (initialiser_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      PyErr_SetString(PyExc_RuntimeError, "re-entrant initialisation of a module object");
      return nullptr;
    }
    PyThreadState* state = PyEval_SaveThread();
    std::unique_lock<std::mutex> lock(mutex_);
    if (PyObject* value = peek()) {
      lock.unlock();
      call_interpreter([state] { PyEval_RestoreThread(state); });
      return value;
    }
    call_interpreter([state] { PyEval_RestoreThread(state); });
    initialiser_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    struct ClearInitialiser {
      std::atomic<std::thread::id>& id;
      ~ClearInitialiser() { id.store(std::thread::id(), std::memory_order_relaxed); }
    } clear{initialiser_};
    PyObject* made = call_interpreter(make);
    if (made != nullptr) value_.store(made, std::memory_order_release);
    return made;
  }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::atomic<std::thread::id> initialiser_{};
  std::mutex mutex_;
};

}  // namespace tarv::boundary
