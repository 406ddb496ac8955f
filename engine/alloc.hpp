// Where the engine's records get their memory.
//
// The engine never calls an allocator directly: the embedding sets a pair of functions once, before
// any record is made, and every record and array comes from them. A null result becomes
// std::bad_alloc, which the embedding turns into its own out-of-memory report.
#pragma once

#include <cstddef>
#include <new>

namespace tarv::engine {

struct Allocator {
  void* (*allocate)(std::size_t size) noexcept;
  void (*release)(void* block) noexcept;
};

// Installs the allocator. Must happen before the first record is made and never change afterwards
// while records exist, since a block is always given back to the allocator that made it.
void set_allocator(Allocator allocator) noexcept;

// Returns a block of at least `size` bytes (size > 0), or throws std::bad_alloc.
void* allocate(std::size_t size);
void release(void* block) noexcept;

// Constructs a T in engine memory; throws std::bad_alloc.
template <class T, class... Args>
T* create(Args&&... args) {
  void* block = allocate(sizeof(T));
  return ::new (block) T(static_cast<Args&&>(args)...);
}

template <class T>
void destroy(T* record) noexcept {
  record->~T();
  release(record);
}

}  // namespace tarv::engine
