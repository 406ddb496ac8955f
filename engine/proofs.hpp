// Proof authorities, issuing proofs and checking them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/fault.hpp"
#include "engine/fixed_array.hpp"
#include "engine/runtime.hpp"

namespace tarv::engine {

// A shared record whose address is the identity of one authority. It carries a private copy of
// the validated kind text, stored right behind the record in the same block.
struct KindAuthority {
  std::atomic<std::uint64_t> count{1};
  std::uint32_t length = 0;

  std::string_view text() const noexcept {
    return {reinterpret_cast<const char*>(this + 1), length};
  }
};

// KindAuthority lives in a block sized for its text, so it is released by hand, not by destroy().
class AuthorityRef {
 public:
  AuthorityRef() noexcept = default;
  static AuthorityRef adopt(KindAuthority* record) noexcept { return AuthorityRef(record); }
  AuthorityRef(AuthorityRef&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  AuthorityRef& operator=(AuthorityRef&& other) noexcept {
    if (this != &other) {
      reset();
      record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
  }
  AuthorityRef(const AuthorityRef&) = delete;
  AuthorityRef& operator=(const AuthorityRef&) = delete;
  ~AuthorityRef() { reset(); }

  AuthorityRef clone() const noexcept {
    record_->count.fetch_add(1, std::memory_order_relaxed);
    return AuthorityRef(record_);
  }
  void reset() noexcept;

  const KindAuthority* get() const noexcept { return record_; }
  const KindAuthority* operator->() const noexcept { return record_; }
  explicit operator bool() const noexcept { return record_ != nullptr; }

 private:
  explicit AuthorityRef(KindAuthority* record) noexcept : record_(record) {}
  KindAuthority* record_ = nullptr;
};

// A result or the refusal that took its place.
template <class T>
struct Decided {
  std::optional<T> value;
  FaultCode fault = FaultCode::InvalidKind;

  static Decided refuse(FaultCode code) { return Decided{std::nullopt, code}; }
  explicit operator bool() const noexcept { return value.has_value(); }
};

using SubjectArray = FixedArray<Name>;

// The subjects a call names, borrowed from their holders for the length of the call.
using SubjectView = std::span<const Name* const>;

// Checks `bytes` against the kind text rule and makes a new authority holding a copy of them.
// Refuses with InvalidKind; throws std::bad_alloc.
Decided<AuthorityRef> define_kind(const char* bytes, std::size_t count);

struct IssuedProof {
  AuthorityRef authority;
  SubjectArray subjects;
};

// Refuses with TooManySubjects or OutOfScope; otherwise copies the subjects into an array of
// exactly their count and takes a reference on the authority. Throws std::bad_alloc.
Decided<IssuedProof> issue_proof(const AuthorityRef& authority, SubjectView subjects);

// Decides whether a proof issued by `proof_authority` about `proof_subjects` satisfies a check by
// `checking` about `about`. Returns nothing on success, else the first refusal in the fixed order:
// WrongAuthority, TooManySubjects (about), OutOfScope (about), TooManySubjects (proof),
// OutOfScope (proof), SubjectMismatch (count), SubjectMismatch (position).
std::optional<FaultCode> check_proof(const KindAuthority* checking,
                                     const KindAuthority* proof_authority,
                                     std::span<const Name> proof_subjects,
                                     SubjectView about) noexcept;

}  // namespace tarv::engine
