// Proof authorities, issuing proofs and checking them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/expected.hpp"
#include "engine/fault.hpp"
#include "engine/fixed_array.hpp"
#include "engine/runtime.hpp"
#include "engine/thread_policy.hpp"

namespace tarv::engine {

// A shared record whose address is the identity of one authority. It carries a private copy of
// the validated kind text, stored right behind the record in the same block.
struct KindAuthority {
  Count count{1};
  std::uint32_t length = 0;

  [[nodiscard]] std::string_view text() const noexcept {
    return {reinterpret_cast<const char*>(this + 1), length};
  }
};

// Found by the counted handle when the last reference goes.
void destroy(KindAuthority* authority) noexcept;

using AuthorityRef = Shared<KindAuthority>;

using SubjectArray = FixedArray<Name>;

// The subjects a call names, borrowed from their holders for the length of the call.
using SubjectView = std::span<const Name* const>;

// Checks `bytes` against the kind text rule and makes a new authority holding a copy of them.
// Refuses with InvalidKind, or fails with NoMemory.
Expected<AuthorityRef, FaultCode> define_kind(const char* bytes, std::size_t count) noexcept;

struct IssuedProof {
  AuthorityRef authority;
  SubjectArray subjects;
};

// Refuses with TooManySubjects or OutOfScope; otherwise copies the subjects into an array of
// exactly their count and takes a reference on the authority, or fails with NoMemory.
Expected<IssuedProof, FaultCode> issue_proof(const AuthorityRef& authority,
                                             SubjectView subjects) noexcept;

// Decides whether a proof issued by `proof_authority` about `proof_subjects` satisfies a check by
// `checking` about `about`. Succeeds with nothing, or refuses with the first fault in this order:
// WrongAuthority, TooManySubjects (about), OutOfScope (about), TooManySubjects (proof),
// OutOfScope (proof), SubjectMismatch (count), SubjectMismatch (position).
Expected<void, FaultCode> check_proof(const KindAuthority* checking,
                                      const KindAuthority* proof_authority,
                                      std::span<const Name> proof_subjects,
                                      SubjectView about) noexcept;

}  // namespace tarv::engine
