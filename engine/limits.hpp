// The engine's limits: how many subjects a proof or a names scope may have, how long a kind text
// may be.
#pragma once

#include <cstddef>

namespace tarv::engine {

inline constexpr std::size_t MAX_SUBJECTS = 64;
inline constexpr std::size_t MAX_KIND_LEN = 128;

}  // namespace tarv::engine
