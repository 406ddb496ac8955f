/*
 * Keeps the entry frame's out-of-line parts: the traversal flag that entries test, the raising of
 * a failed body's error, and the abort for an entry made mid-traversal.
 */
#include "boundary/entry_frame.hpp"

#include <utility>

#include "boundary/internal_failure.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/raising.hpp"

namespace tarv::boundary {

bool g_in_traversal = false;

void raise_pending(PendingError&& error) {
  raising_failures([&] { raise_error(std::move(error)); });
}

void entry_during_traversal() noexcept {
  fatal("tarv: the module was entered during one of its own garbage-collector traversals");
}

PyObject* object_entry_during_traversal() noexcept { entry_during_traversal(); }

}  // namespace tarv::boundary
