#include "boundary/once/once_cell.hpp"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace tarv::boundary {

void BlockingCell::forget() noexcept {
  value_.store(nullptr, std::memory_order_relaxed);
  holder_.store(NO_HOLDER, std::memory_order_relaxed);
}

// Runs in a child that has just one thread, so plain atomic stores are all it may and needs to do.
void BlockingCell::after_fork(unsigned long forking_thread) noexcept {
  if (holder_.load(std::memory_order_relaxed) != forking_thread) {
    holder_.store(NO_HOLDER, std::memory_order_relaxed);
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
