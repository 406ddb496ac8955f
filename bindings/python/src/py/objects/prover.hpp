// Prover: the issuing side of one authority.
#pragma once

#include <span>

#include "boundary/type_object.hpp"
#include "py/objects/proof_kind.hpp"

namespace tarv::objects {

struct ProverClass {
  using Contents = AuthorityContents;
  static constexpr const char* kName = "Prover";
  static constexpr const char* kFullName = "tarv._tarv.Prover";
  static constexpr bool kCollected = false;
  static std::span<const PyType_Slot> slots() noexcept;
};

using ProverType = boundary::TypeObject<ProverClass>;

}  // namespace tarv::objects
