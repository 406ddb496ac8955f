// Prover: the issuing side of one authority.
#pragma once

#include <span>

#include "boundary/lifetime/type_object.hpp"
#include "py/objects/authority.hpp"

namespace tarv::objects {

struct ProverClass {
  using Contents = AuthorityContents;
  static constexpr const char* NAME = "Prover";
  static constexpr bool COLLECTED = false;
  static std::span<const PyType_Slot> slots() noexcept;
};

using ProverType = boundary::TypeObject<ProverClass>;

}  // namespace tarv::objects
