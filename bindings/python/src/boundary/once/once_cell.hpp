// Objects shared by the whole interpreter, made once in each of its lives by whichever thread
// needs them first: the module's two policies side by side. A BlockingCell lets one thread make the
// object while the others wait (detached) for it; a PublishFirstCell lets every thread that finds
// it empty make one, and keeps the first published. The exception types use the first, the type
// objects the second (class_binding.hpp). The fixed texts (fixed_text.hpp) need neither: the
// execution step makes every one of them before it publishes anything that can raise one, so no
// thread ever finds one unmade.
#pragma once

#include <atomic>

#include "boundary/core/outcome.hpp"
#include "boundary/core/pending_error.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/once/interpreter_life.hpp"

namespace tarv::boundary {

// Detaches the thread from the interpreter for the guard's lifetime. Re-attaching is where the
// interpreter may end the thread (see the threads note, boundary/README.md). This is the only
// place the module lets go of the interpreter lock, and what runs detached is the claim's wait
// alone: atomics of the cell, a yield, a sleep. No count, pool or interpreter object is touched
// without the lock, which is what lets counts change with plain loads and stores.
class Detached {
 public:
  Detached() noexcept : state_(PyEval_SaveThread()) {}
  ~Detached() { PyEval_RestoreThread(state_); }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  PyThreadState* state_;
};

// Blocking: holds a strong reference for the rest of the interpreter's life once filled. Only the
// thread holding the cell's claim makes the object. A thread that finds the cell empty detaches
// from the interpreter before it waits for the claim, so no thread ever waits for it while
// attached; the one thread that initialises re-attaches holding it. This rules out a deadlock
// between the claim and the interpreter lock. A failed creation leaves the cell empty for the
// next attempt.
//
// The claim is held across points where another thread can run and fork: while its holder
// re-attaches (the forking thread is the one holding the interpreter lock) and while `make` runs
// interpreter code. A forked child has only the forking thread, so a claim held by any other
// thread would never be given up there. The claim records its holder, and a handler that runs in
// every child of a fork, before anything else there, gives up each claim whose holder is not the
// forking thread; the child then makes the object itself on its first need. A claim the forking
// thread holds stays held: that thread goes on making the object in the child.
class BlockingCell final : public InterpreterLife {
 public:
  [[nodiscard]] Borrowed peek() const noexcept { return value_.load(std::memory_order_acquire); }

  // Returns the object, or the failure of `make` (which yields an Outcome<Owned>).
  template <class Make>
  Outcome<Borrowed> get_or_make(Make&& make) noexcept {
    if (Borrowed value = peek()) return value;
    // Making the object can run Python code that needs the object again on this same thread;
    // waiting for our own claim would never end, so that use fails instead.
    const unsigned long self = PyThread_get_thread_ident();
    if (holder_.load(std::memory_order_relaxed) == self) {
      return PendingError::runtime_error("re-entrant initialisation of a module object");
    }
    Claim claim(*this, self);
    {
      Detached detached;
      claim.wait();
    }
    if (Borrowed value = peek()) return value;
    TARV_TRY_LET(Owned made, make());
    PyObject* object = made.hand_over();
    value_.store(object, std::memory_order_release);
    return Borrowed(object);
  }

 private:
  // Empties the cell without releasing its object.
  void forget() noexcept override;
  // Gives up the claim unless the forking thread holds it.
  void after_fork(unsigned long forking_thread) noexcept override;

  // The right to make the object, given up when the claim goes out of scope.
  class Claim {
   public:
    Claim(BlockingCell& cell, unsigned long self) noexcept : cell_(cell), self_(self) {}
    ~Claim() {
      if (held_) cell_.holder_.store(NO_HOLDER, std::memory_order_release);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    // Waits, detached, for the claim. Contention is rare and short (one creation), so a loop
    // that yields and then sleeps is enough.
    void wait() noexcept;

   private:
    BlockingCell& cell_;
    unsigned long self_;
    bool held_ = false;
  };

  // No thread's identifier is 0.
  static constexpr unsigned long NO_HOLDER = 0;

  std::atomic<PyObject*> value_{nullptr};
  // The thread holding the claim, or NO_HOLDER.
  std::atomic<unsigned long> holder_{NO_HOLDER};
};

// Publish-by-compare-exchange: holds a pointer for the rest of the interpreter's life once
// published. Two threads may both find it empty and both make the object; the first one published
// wins, and the other drops its own. No thread ever waits for another, so a fork, wherever it
// lands, leaves the child nothing to wait for: a child that finds the cell empty makes the object
// itself.
template <class T>
class PublishFirstCell {
 public:
  constexpr PublishFirstCell() noexcept = default;
  PublishFirstCell(const PublishFirstCell&) = delete;
  PublishFirstCell& operator=(const PublishFirstCell&) = delete;

  // The published object, or null. Whatever was written before it was published is visible.
  [[nodiscard]] T* peek() const noexcept { return value_.load(std::memory_order_acquire); }

  // Publishes `made` unless another thread published first, and returns the object published:
  // when that is not `made`, `made` is the caller's to drop.
  T* publish(T* made) noexcept {
    T* expected = nullptr;
    if (value_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    return expected;
  }

  // Empties the cell without releasing what it held: for an interpreter that has been finalised.
  void forget() noexcept { value_.store(nullptr, std::memory_order_relaxed); }

 private:
  std::atomic<T*> value_{nullptr};
};

}  // namespace tarv::boundary
