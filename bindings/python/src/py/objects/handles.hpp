// Converting the subjects a call names into the engine's subject list.
#pragma once

#include <span>

#include "boundary/pending_error.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

// Borrowed names of the Named objects a call was given. Those objects are held by the caller's
// argument array for the whole call and nothing in between can run interpreter code, so the names
// need no references of their own.
struct SubjectList {
  const engine::Name* items[engine::MAX_SUBJECTS];
  std::size_t count = 0;

  engine::SubjectView view() const noexcept { return {items, count}; }
};

// More than MAX_SUBJECTS elements: AuthorizationError (TooManySubjects), before any element is
// looked at. The first element that is not a Named: the TypeError naming Named. No scope is read.
boundary::PendingError handles(std::span<PyObject* const> about, SubjectList& list);

}  // namespace tarv::objects
