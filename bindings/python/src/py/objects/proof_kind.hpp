// ProofKind: the checking side of one authority.
#pragma once

#include <span>

#include "boundary/lifetime/class_binding.hpp"
#include "py/objects/authority.hpp"

namespace tarv::objects {

struct ProofKindClass {
  using Contents = AuthorityContents;
  static constexpr const char* NAME = "ProofKind";
  static constexpr bool COLLECTED = false;
  static std::span<const PyType_Slot> slots() noexcept;
};

using ProofKindType = boundary::ClassBinding<ProofKindClass>;

}  // namespace tarv::objects
