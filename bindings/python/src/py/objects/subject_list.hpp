// Converting the subjects a call names into the engine's subject list.
#pragma once

#include "boundary/core/outcome.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/entry/call_binding.hpp"
#include "engine/limits.hpp"
#include "engine/proofs.hpp"
#include "py/objects/named.hpp"

namespace tarv::objects {

// Borrowed names of the Named objects a call was given. Those objects are held by the caller's
// argument array for the whole call and nothing in between can run interpreter code, so the names
// need no references of their own.
struct SubjectList {
  const engine::Name* items[engine::MAX_SUBJECTS];
  std::size_t count = 0;

  [[nodiscard]] engine::SubjectView view() const noexcept { return {items, count}; }
};

// More than MAX_SUBJECTS elements: AuthorizationError (TooManySubjects), before any element is
// looked at. The first element that is not a Named: the TypeError naming Named. No scope is read.
inline boundary::Outcome<void> convert_subjects(boundary::ExtraArguments about, SubjectList& list) {
  if (TARV_UNLIKELY(about.size() > engine::MAX_SUBJECTS)) {
    return boundary::PendingError::authorization_error(engine::FaultCode::TooManySubjects);
  }
  // A list of none, as of a proof about nothing, is left as it was made: empty, with no class
  // fetched to test its elements against.
  if (about.size() == 0) return {};
  PyTypeObject* named = NamedType::type();
  if (TARV_UNLIKELY(named == nullptr)) return NamedType::no_type();
  std::size_t count = 0;
  for (boundary::Borrowed element : about) {
    if (TARV_UNLIKELY(!boundary::is_instance(element, named))) {
      return boundary::PendingError::type_mismatch(element, named);
    }
    list.items[count++] = &boundary::contents_of<NamedClass>(element).name;
  }
  list.count = count;
  return {};
}

}  // namespace tarv::objects
