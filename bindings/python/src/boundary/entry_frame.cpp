#include "boundary/entry_frame.hpp"

#include <utility>

#include "boundary/internal_failure.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/raising.hpp"

namespace tarv::boundary {

void raise_pending(PendingError&& error) {
  raising_failures([&] { raise_error(std::move(error)); });
}

}  // namespace tarv::boundary
