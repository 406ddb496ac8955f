#include "boundary/once/once_cell.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>

#include "boundary/once/interpreter_life.hpp"

namespace tarv::boundary {
namespace {

// Every cell of the library, last defined first. Constant-initialised, so it is empty before any
// constructor runs, whatever the order in which the library's files are initialised.
constinit BlockingCell* g_cells = nullptr;

void after_fork_in_child() noexcept {
  BlockingCell::give_up_claims_after_fork(PyThread_get_thread_ident());
}

// Registered while the library is loaded, so the handler is in place before any claim can be
// taken. Not in a function-local static: its guard would itself be a claim that a fork can copy.
[[maybe_unused]] const int FORK_HANDLER = pthread_atfork(nullptr, nullptr, after_fork_in_child);

InterpreterLife g_cells_life(nullptr, BlockingCell::forget_all);

}  // namespace

BlockingCell::BlockingCell() noexcept : next_(g_cells) { g_cells = this; }

// Runs in a child that has just one thread, between fork and anything else the child does, so
// plain atomic stores are all it may and needs to do.
void BlockingCell::give_up_claims_after_fork(unsigned long forking_thread) noexcept {
  for (BlockingCell* cell = g_cells; cell != nullptr; cell = cell->next_) {
    if (cell->holder_.load(std::memory_order_relaxed) != forking_thread) {
      cell->holder_.store(NO_HOLDER, std::memory_order_relaxed);
    }
  }
}

void BlockingCell::forget_all() noexcept {
  for (BlockingCell* cell = g_cells; cell != nullptr; cell = cell->next_) {
    cell->value_.store(nullptr, std::memory_order_relaxed);
    cell->holder_.store(NO_HOLDER, std::memory_order_relaxed);
  }
}

void BlockingCell::Claim::wait() noexcept {
  for (unsigned attempt = 0;; ++attempt) {
    unsigned long expected = NO_HOLDER;
    if (cell_.holder_.compare_exchange_weak(expected, self_, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
      break;
    }
    if (attempt < 64) {
      sched_yield();
    } else {
      const timespec pause{0, 100'000};
      nanosleep(&pause, nullptr);
    }
  }
  held_ = true;
}

}  // namespace tarv::boundary
