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
  void* block = allocate(sizeof(KindAuthority) + count);
  if (block == nullptr) return FaultCode::NoMemory;
  auto* record = ::new (block) KindAuthority;
  record->length = static_cast<std::uint32_t>(count);
  std::memcpy(reinterpret_cast<char*>(record + 1), bytes, count);
  return AuthorityRef::adopt(record);
}

void destroy(KindAuthority* authority) noexcept {
  const std::size_t size = sizeof(KindAuthority) + authority->length;
  authority->~KindAuthority();
  release(authority, size);
}

Expected<IssuedProof, FaultCode> issue_proof(const AuthorityRef& authority,
                                             SubjectView subjects) noexcept {
  if (subjects.size() > MAX_SUBJECTS) return FaultCode::TooManySubjects;
  // Whether every subject shares the first one's scope, as those of one names scope do.
  const ScopeState* common = subjects.empty() ? nullptr : subjects[0]->scope.get();
  bool one_scope = true;
  for (const Name* subject : subjects) {
    if (!is_live(*subject)) return FaultCode::OutOfScope;
    one_scope &= subject->scope.get() == common;
  }
  Expected<SubjectArray, FaultCode> reserved = SubjectArray::with_capacity(subjects.size());
  if (!reserved) return FaultCode::NoMemory;
  SubjectArray array = std::move(reserved).value();
  if (one_scope && common != nullptr) {
    subjects[0]->scope.retain(subjects.size());
    array.append(subjects.size(), [&](std::size_t i) noexcept {
      return Name(subjects[i]->token.clone(), ScopeRef::adopt(subjects[i]->scope.get()));
    });
    return IssuedProof{authority.clone(), std::move(array)};
  }
  // Otherwise the subjects of one names scope usually still come together: each run of subjects
  // sharing a scope takes its references on that scope in one step, and each copy adopts one of
  // them.
  for (std::size_t first = 0; first < subjects.size();) {
    ScopeState* scope = subjects[first]->scope.get();
    std::size_t end = first + 1;
    while (end < subjects.size() && subjects[end]->scope.get() == scope) ++end;
    subjects[first]->scope.retain(end - first);
    array.append(end - first, [&, first](std::size_t i) noexcept {
      return Name(subjects[first + i]->token.clone(), ScopeRef::adopt(scope));
    });
    first = end;
  }
  return IssuedProof{authority.clone(), std::move(array)};
}

void release_subjects(SubjectArray& subjects) noexcept {
  std::span<Name> names = subjects.span();
  // A lone subject has nothing to group with.
  for (std::size_t first = 0; names.size() > 1 && first < names.size();) {
    ScopeState* scope = names[first].scope.get();
    std::size_t end = first + 1;
    for (; end < names.size() && names[end].scope.get() == scope; ++end) names[end].scope.disown();
    names[first].scope.reset(end - first);
    first = end;
  }
  subjects.reset();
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
  for (std::size_t i = 0; i < about.size(); ++i) {
    if (!same_name(proof_subjects[i], *about[i])) return FaultCode::SubjectMismatch;
  }
  return {};
}

}  // namespace tarv::engine
