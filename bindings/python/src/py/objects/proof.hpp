// The proof classes: Prover (issuing side), ProofKind (checking side) and Proof.
#pragma once

#include "boundary/ref.hpp"
#include "boundary/type_object.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

// The whole contents of a Prover and of a ProofKind: their share of one authority.
struct AuthorityContents {
  engine::AuthorityRef authority;
};

struct ProofContents {
  engine::AuthorityRef authority;
  engine::SubjectArray subjects;
  boundary::Ref evidence;  // empty when the proof has none

  ProofContents(engine::AuthorityRef a, engine::SubjectArray s, boundary::Ref e) noexcept
      : authority(std::move(a)), subjects(std::move(s)), evidence(std::move(e)) {}
  ProofContents(ProofContents&&) noexcept = default;
  // The authority, then each subject in order, then the array's storage, then the evidence.
  ~ProofContents() noexcept(false) {
    authority.reset();
    subjects.reset();
    evidence.reset();
  }
};

struct ProofClass {
  using Contents = ProofContents;
  static constexpr const char* kName = "Proof";
  static constexpr const char* kFullName = "tarv._tarv.Proof";
  static constexpr bool kCollected = true;
  static PyType_Slot* slots() noexcept;
  static int traverse_contents(Contents& contents, visitproc visit, void* arg) {
    Py_VISIT(contents.evidence.get());
    return 0;
  }
};

struct ProofKindClass {
  using Contents = AuthorityContents;
  static constexpr const char* kName = "ProofKind";
  static constexpr const char* kFullName = "tarv._tarv.ProofKind";
  static constexpr bool kCollected = false;
  static PyType_Slot* slots() noexcept;
};

struct ProverClass {
  using Contents = AuthorityContents;
  static constexpr const char* kName = "Prover";
  static constexpr const char* kFullName = "tarv._tarv.Prover";
  static constexpr bool kCollected = false;
  static PyType_Slot* slots() noexcept;
};

using ProofType = boundary::TypeObject<ProofClass>;
using ProofKindType = boundary::TypeObject<ProofKindClass>;
using ProverType = boundary::TypeObject<ProverClass>;

// A new str holding an authority's kind text; a text the interpreter cannot make is an internal
// failure.
boundary::Ref kind_text(const engine::KindAuthority& authority);

}  // namespace tarv::objects
