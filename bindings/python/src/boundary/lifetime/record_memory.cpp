#include "boundary/lifetime/record_memory.hpp"

#include <cstddef>
#include <new>

#include "boundary/lifetime/spare_pool.hpp"
#include "boundary/references/python.hpp"
#include "boundary/threads/thread_end.hpp"
#include "engine/alloc.hpp"

namespace tarv::boundary::record_memory {
namespace {

// Every request up to this size gets a block of exactly this size, so any block is at least this
// long and may be kept for any such request.
constexpr std::size_t SMALL_BLOCK = 16;

SparePool<void> g_small_blocks;

void* allocate(std::size_t size) {
  if (size <= SMALL_BLOCK) {
    if (void* block = g_small_blocks.take()) return block;
    size = SMALL_BLOCK;
  }
  void* block = PyMem_Malloc(size);
  if (TARV_UNLIKELY(block == nullptr)) throw std::bad_alloc();
  return block;
}

void release(void* block, std::size_t size) noexcept {
  // A block released with a small size may be larger than it says (an array given back before it
  // was full), never smaller, so keeping it for a small request is always safe.
  if (size <= SMALL_BLOCK && g_small_blocks.keep(block)) return;
  // A thread the interpreter is ending holds it no longer; the block is left to the process's exit.
  if (!thread_ending()) PyMem_Free(block);
}

}  // namespace

void give_back_kept() noexcept {
  while (void* block = g_small_blocks.take()) PyMem_Free(block);
}

void forget_kept() noexcept { g_small_blocks.forget(); }

}  // namespace tarv::boundary::record_memory

// The engine's memory is the record memory.
void* tarv::engine::allocate(std::size_t size) { return boundary::record_memory::allocate(size); }

void tarv::engine::release(void* block, std::size_t size) noexcept {
  boundary::record_memory::release(block, size);
}
