// The engine's refusals and their fixed messages.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarv::engine {

inline constexpr std::size_t MAX_SUBJECTS = 64;
inline constexpr std::size_t MAX_KIND_LEN = 128;

enum class FaultCode : std::uint8_t {
  InvalidKind = 0,
  TooManySubjects = 1,
  OutOfScope = 2,
  WrongAuthority = 3,
  SubjectMismatch = 4,
};

inline constexpr std::string_view kFaultMessages[] = {
    "Proof kind must be a nonempty ASCII identifier of at most 128 bytes",
    "A proof supports at most 64 subjects",
    "Named values are outside their active scope",
    "Proof was not issued by the required authority",
    "Proof does not match the exact ordered named arguments",
};

constexpr std::string_view fault_message(FaultCode code) noexcept {
  return kFaultMessages[static_cast<std::size_t>(code)];
}

static_assert(fault_message(FaultCode::InvalidKind).size() == 67);
static_assert(fault_message(FaultCode::TooManySubjects).size() == 36);
static_assert(fault_message(FaultCode::OutOfScope).size() == 43);
static_assert(fault_message(FaultCode::WrongAuthority).size() == 46);
static_assert(fault_message(FaultCode::SubjectMismatch).size() == 54);

}  // namespace tarv::engine
