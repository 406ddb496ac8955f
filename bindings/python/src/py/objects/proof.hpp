// Proof: what a Prover issued about an exact ordered list of named values.
#pragma once

#include <span>

#include "boundary/core/ref.hpp"
#include "boundary/lifetime/class_binding.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

struct ProofContents {
  engine::AuthorityRef authority;
  engine::SubjectArray subjects;
  boundary::Owned evidence;  // empty when the proof has none

  ProofContents(engine::AuthorityRef&& a, engine::SubjectArray&& s, boundary::Owned&& e) noexcept
      : authority(std::move(a)), subjects(std::move(s)), evidence(std::move(e)) {}
};

struct ProofClass {
  using Contents = ProofContents;
  static constexpr const char* NAME = "Proof";
  static constexpr bool COLLECTED = true;
  static std::span<const PyType_Slot> slots() noexcept;
  static int traverse_contents(Contents& contents, visitproc visit, void* arg) {
    Py_VISIT(contents.evidence.get());
    return 0;
  }
};

using ProofType = boundary::ClassBinding<ProofClass>;
}  // namespace tarv::objects
