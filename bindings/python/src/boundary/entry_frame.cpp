/*
 * Passes the caller's error by move to raise_error, inside a raising_failures step.
 */
#include "boundary/entry_frame.hpp"

#include <utility>

#include "boundary/pending_error.hpp"
#include "boundary/raising.hpp"

namespace tarv::boundary {

void raise_pending(PendingError&& error) {
  raising_failures([&] { raise_error(std::move(error)); });
}

}  // namespace tarv::boundary
