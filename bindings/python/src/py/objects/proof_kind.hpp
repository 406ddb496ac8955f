// ProofKind: the checking side of one authority.
#pragma once

#include <span>

#include "boundary/ref.hpp"
#include "boundary/type_object.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

// The whole contents of a ProofKind, and of a Prover: their share of one authority.
struct AuthorityContents {
  engine::AuthorityRef authority;

  explicit AuthorityContents(engine::AuthorityRef&& a) noexcept : authority(std::move(a)) {}
};

struct ProofKindClass {
  using Contents = AuthorityContents;
  static constexpr const char* kName = "ProofKind";
  static constexpr const char* kFullName = "tarv._tarv.ProofKind";
  static constexpr bool kCollected = false;
  static std::span<const PyType_Slot> slots() noexcept;
};

using ProofKindType = boundary::TypeObject<ProofKindClass>;

// A new str holding an authority's kind text; a text the interpreter cannot make is an internal
// failure.
boundary::Owned kind_text(const engine::KindAuthority& authority);

}  // namespace tarv::objects
