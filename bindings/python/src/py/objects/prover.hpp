// Prover: the issuing side of one authority.
#pragma once

#include <span>

#include "boundary/lifetime/class_binding.hpp"
#include "py/objects/authority.hpp"

namespace tarv::objects {

struct ProverClass {
  using Contents = AuthorityContents;
  static constexpr const char* NAME = "Prover";
  static constexpr bool COLLECTED = false;
  static std::span<const PyType_Slot> slots() noexcept;
};

using ProverType = boundary::ClassBinding<ProverClass>;

}  // namespace tarv::objects
