/*
 * Makes authorities, issues proofs about names and checks such proofs. define_kind validates a
 * text and returns a counted handle; the address of its record is what check_proof later compares.
 * issue_proof pairs a reference on that authority with its own references to the subjects' tokens,
 * and check_proof compares those with the caller's list by token address and position. Failures
 * come back as fault codes, and a refused call leaves the reference counts as they were.
 */
#include "engine/proofs.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "engine/alloc.hpp"
#include "engine/expected.hpp"
#include "engine/fault.hpp"
#include "engine/limits.hpp"
#include "engine/runtime.hpp"

namespace tarv::engine {
namespace {

constexpr bool is_letter_or_underscore(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool is_later_byte(unsigned char c) noexcept {
  return is_letter_or_underscore(c) || (c >= '0' && c <= '9');
}

}  // namespace

Expected<AuthorityRef, FaultCode> define_kind(const char* bytes, std::size_t count) noexcept {
  // A text that is too long is refused by its length alone, before any byte is read.
  if (count == 0 || count > MAX_KIND_LEN) return FaultCode::InvalidKind;
  const auto* text = reinterpret_cast<const unsigned char*>(bytes);
  if (!is_letter_or_underscore(text[0])) return FaultCode::InvalidKind;
  for (std::size_t i = 1; i < count; ++i) {
    if (!is_later_byte(text[i])) return FaultCode::InvalidKind;
  }
  // One block holds the record and then the text, with no terminator: "Sorted" needs
  // sizeof(KindAuthority) + 6 bytes. text() relies on this layout.
  void* block = allocate(sizeof(KindAuthority) + count);
  if (block == nullptr) return FaultCode::NoMemory;
  auto* record = ::new (block) KindAuthority;
  record->length = static_cast<std::uint32_t>(count);
  std::memcpy(reinterpret_cast<char*>(record + 1), bytes, count);
  return AuthorityRef::adopt(record);
}

void destroy(KindAuthority* authority) noexcept {
  // The length is read before the destructor ends the record's life, and gives back the size
  // define_kind allocated.
  const std::size_t size = sizeof(KindAuthority) + authority->length;
  authority->~KindAuthority();
  deallocate(authority, size);
}

Expected<IssuedProof, FaultCode> issue_proof(const AuthorityRef& authority,
                                             SubjectView subjects) noexcept {
  if (subjects.size() > MAX_SUBJECTS) return FaultCode::TooManySubjects;
  for (const Name* subject : subjects) {
    if (!is_live(*subject)) return FaultCode::OutOfScope;
  }
  // Every refusal comes before the first clone, so failing here has no references to undo. Zero
  // subjects reserve no storage and still give a proof.
  Expected<SubjectArray, FaultCode> reserved = SubjectArray::with_capacity(subjects.size());
  if (!reserved) return FaultCode::NoMemory;
  SubjectArray array = std::move(reserved).value();
  array.append(subjects.size(), [&](std::size_t i) noexcept { return subjects[i]->clone(); });
  return IssuedProof{authority.clone(), std::move(array)};
}

Expected<void, FaultCode> check_proof(const KindAuthority* checking,
                                      const KindAuthority* proof_authority,
                                      std::span<const Name> proof_subjects,
                                      SubjectView about) noexcept {
  if (proof_authority != checking) return FaultCode::WrongAuthority;
  if (about.size() > MAX_SUBJECTS) return FaultCode::TooManySubjects;
  for (const Name* subject : about) {
    if (!is_live(*subject)) return FaultCode::OutOfScope;
  }
  if (proof_subjects.size() > MAX_SUBJECTS) return FaultCode::TooManySubjects;
  for (const Name& subject : proof_subjects) {
    if (!is_live(subject)) return FaultCode::OutOfScope;
  }
  if (proof_subjects.size() != about.size()) return FaultCode::SubjectMismatch;
  // The equal sizes established above keep both indexes in range. Position counts: [a, b] does not
  // match [b, a].
  for (std::size_t i = 0; i < about.size(); ++i) {
    if (!same_name(proof_subjects[i], *about[i])) return FaultCode::SubjectMismatch;
  }
  return {};
}

}  // namespace tarv::engine
