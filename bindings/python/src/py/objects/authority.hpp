// What a ProofKind and a Prover hold: a share of one authority.
#pragma once

#include <utility>

#include "boundary/core/outcome.hpp"
#include "boundary/core/ref.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

// The whole contents of a ProofKind, and of a Prover.
struct AuthorityContents {
  engine::AuthorityRef authority;

  explicit AuthorityContents(engine::AuthorityRef&& a) noexcept : authority(std::move(a)) {}
  // A share of the authority another instance holds, taken only once the new instance's memory
  // is there: a getter handed a spare then keeps nothing on the stack.
  explicit AuthorityContents(const engine::AuthorityRef& a) noexcept : authority(a.clone()) {}
};

// A new str holding an authority's kind text (the `kind` of a ProofKind, a Prover and a Proof); a
// text the interpreter cannot make is an internal failure.
boundary::Outcome<boundary::Owned> kind_text(const engine::KindAuthority& authority) noexcept;

}  // namespace tarv::objects
