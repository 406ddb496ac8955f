// Released blocks kept for reuse: the one form of every pool in the module.
#pragma once

#include <cstddef>

namespace tarv::boundary {

// The most blocks a pool keeps: enough that the churn of whole scopes and proofs is served from
// the pools many times over (a scope of 64 values gives back 65 instances and 65 small records at
// once), and few enough that the full pools of the five classes and of the small records hold at
// most 256 KiB in all.
inline constexpr std::size_t MAX_SPARES = 1024;
// The tests leave a kind with no spare by holding more live objects of it than this (their
// MOST_SPARES_KEPT): a larger pool would have them meet reused blocks where they expect new ones.
static_assert(MAX_SPARES <= 1024, "tests/support.py: MOST_SPARES_KEPT must be at least MAX_SPARES");

// A last-in, first-out store of up to MAX_SPARES free blocks. Blocks are taken and kept only with
// the interpreter lock held, and only in the main interpreter (the module refuses every other):
// the lock is what guards a pool, so it needs no lock or atomic of its own. A pool only ever holds
// blocks that nothing alive refers to; whoever takes one builds in it afresh.
template <class Block>
class SparePool {
 public:
  // The last block kept, or null when there is none.
  Block* take() noexcept {
    if (count_ == 0) return nullptr;
    Block* block = blocks_[--count_];
    // `keep` is only ever handed a block, so a null from here means an empty pool and nothing else:
    // told so, the compiler lets the caller's one test of the result stand for both.
    if (block == nullptr) __builtin_unreachable();
    return block;
  }

  // Whether `keep` would keep a block.
  [[nodiscard]] bool has_room() const noexcept { return count_ != MAX_SPARES; }

  // Keeps `block` if there is room; false when the caller must free it itself.
  bool keep(Block* block) noexcept {
    if (!has_room()) return false;
    blocks_[count_++] = block;
    return true;
  }

  // Forgets every block without giving it back: for an interpreter that has ended, whose memory
  // the blocks were.
  void forget() noexcept { count_ = 0; }

 private:
  Block* blocks_[MAX_SPARES];
  std::size_t count_ = 0;
};

}  // namespace tarv::boundary
