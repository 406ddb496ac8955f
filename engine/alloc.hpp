// Where the engine's records get their memory.
//
// The engine chooses no allocator and keeps no memory of its own: whoever links it defines these
// two functions (the bindings give records the interpreter's memory, the engine's tests count
// blocks). Every record and array comes from `allocate` and goes back through `deallocate`.
#pragma once

#include <cstddef>

namespace tarv::engine {

// Returns a block of at least `size` bytes (size > 0), or null when memory is exhausted, which
// every caller meets as a result, FaultCode::NoMemory (fault.hpp).
void* allocate(std::size_t size) noexcept;

// Gives back a block from `allocate`. `size` is the size it was asked for, or less when an array
// goes back holding fewer elements than it had room for, so a definition may rely on the block
// being at least `size` bytes long, not on its being exactly that long.
void deallocate(void* block, std::size_t size) noexcept;

}  // namespace tarv::engine
