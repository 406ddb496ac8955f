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

// Set, for good, on a thread that no longer holds the embedding's lock (for the bindings, a thread
// the interpreter is ending while it runs inside the module). Such a thread keeps no released block
// (see SpareBlocks) and gives it to `release` instead. A constant-initialised __thread variable in
// the initial-exec model keeps the test one load.
extern __thread bool g_lock_lost __attribute__((tls_model("initial-exec")));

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

// Released blocks of one small size kept for reuse, so that making and dropping the records that
// come and go with every call costs no allocator call. Records are made and released only under
// the embedding's lock (for the bindings, the interpreter lock), which guards these caches too. A
// block is kept only once the record in it is destroyed, exactly when it would otherwise go back to
// the allocator, and a record is built afresh in it, so nothing alive can tell a reused block from
// a new one.
template <std::size_t Size>
class SpareBlocks {
 public:
  static constexpr std::size_t kCapacity = 64;

  // A kept block, or a new one; throws std::bad_alloc.
  static void* take() {
    if (count_ != 0) return blocks_[--count_];
    return allocate(Size);
  }
  // Keeps a block of `Size` bytes while there is room, or gives it back.
  static void keep(void* block) noexcept {
    if (count_ < kCapacity && !g_lock_lost) {
      blocks_[count_++] = block;
      return;
    }
    release(block);
  }
  // Gives every kept block back, before the allocator changes or to show that nothing is left.
  static void release_all() noexcept {
    while (count_ != 0) release(blocks_[--count_]);
  }
  [[nodiscard]] static std::size_t count() noexcept { return count_; }

 private:
  static inline void* blocks_[kCapacity];
  static inline std::size_t count_ = 0;
};

// A record of fixed size built in a kept block; throws std::bad_alloc.
template <class T>
T* create_kept() {
  return ::new (SpareBlocks<sizeof(T)>::take()) T;
}

template <class T>
void destroy_kept(T* record) noexcept {
  record->~T();
  SpareBlocks<sizeof(T)>::keep(record);
}

}  // namespace tarv::engine
