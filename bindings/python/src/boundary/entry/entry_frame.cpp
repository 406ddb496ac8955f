/*
 * Moves a pending error into raise_error, run as a step that raising_failures is given.
 */
#include "boundary/entry/entry_frame.hpp"

#include <utility>

#include "boundary/failures/pending_error.hpp"
#include "boundary/failures/raising.hpp"

namespace tarv::boundary {

void raise_pending(PendingError&& error) {
  raising_failures([&] { raise_error(std::move(error)); });
}

}  // namespace tarv::boundary
