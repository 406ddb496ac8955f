// The engine's refusals and their fixed messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "engine/limits.hpp"

namespace tarv::engine {

enum class FaultCode : std::uint8_t {
  InvalidKind = 0,
  TooManySubjects = 1,
  OutOfScope = 2,
  WrongAuthority = 3,
  SubjectMismatch = 4,
  // The engine's memory is exhausted. The one code without a message of its own: the engine's
  // user reports it as it reports the exhaustion of its own memory.
  NoMemory = 5,
};

inline constexpr std::string_view FAULT_MESSAGES[] = {
    "Proof kind must be a nonempty ASCII identifier of at most 128 bytes",
    "A proof supports at most 64 subjects",
    "Named values are outside their active scope",
    "Proof was not issued by the required authority",
    "Proof does not match the exact ordered named arguments",
};

constexpr std::string_view fault_message(FaultCode code) noexcept {
  return FAULT_MESSAGES[static_cast<std::size_t>(code)];
}

static_assert(std::size(FAULT_MESSAGES) == static_cast<std::size_t>(FaultCode::NoMemory),
              "one message per refusal, in the order of the codes");

// Whether `text` ends with "at most <limit><unit>", the number written in decimal.
constexpr bool states_limit(std::string_view text, std::size_t limit, std::string_view unit) {
  if (!text.ends_with(unit)) return false;
  text.remove_suffix(unit.size());
  std::size_t number = 0;
  std::size_t scale = 1;
  while (!text.empty() && text.back() >= '0' && text.back() <= '9') {
    number += static_cast<std::size_t>(text.back() - '0') * scale;
    scale *= 10;
    text.remove_suffix(1);
  }
  return scale > 1 && number == limit && text.ends_with("at most ");
}

// Two messages state a limit in words. They stay plain literals, so the table stays data; these
// tie each to its constant, so that a changed limit fails to compile until its message says it.
static_assert(states_limit(fault_message(FaultCode::InvalidKind), MAX_KIND_LEN, " bytes"));
static_assert(states_limit(fault_message(FaultCode::TooManySubjects), MAX_SUBJECTS, " subjects"));

}  // namespace tarv::engine
