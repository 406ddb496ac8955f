/*
 * Spins on the cell's busy flag, first yielding, then sleeping, until this thread sets it.
 */
#include "boundary/once_cell.hpp"

#include <sched.h>
#include <time.h>

namespace tarv::boundary {

void OnceCell::Claim::wait() noexcept {
  for (unsigned attempt = 0; cell_.busy_.exchange(true, std::memory_order_acquire); ++attempt) {
    if (attempt < 64) {
      sched_yield();
    } else {
      const timespec pause{0, 100'000};
      nanosleep(&pause, nullptr);
    }
  }
  // Only now may the destructor clear the flag.
  held_ = true;
}

}  // namespace tarv::boundary
