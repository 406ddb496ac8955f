// The memory of the engine's records: the interpreter's allocator, with the smallest blocks kept.
//
// Records are made and released only with the thread attached, so the interpreter's allocator
// serves them, and its tracing and failure hooks see them. Tokens, scopes and the arrays of one
// subject come and go with every name and proof; their blocks, the smallest size the allocator
// hands out, are kept for reuse. A kept block stays allocated as far as the interpreter's memory
// tools can tell: tracemalloc shows it under the traceback of its first allocation, whatever
// reuses it later.
#include <cstddef>
#include <new>

#include "boundary/python.hpp"
#include "boundary/spare_pool.hpp"
#include "boundary/thread_end.hpp"
#include "engine/alloc.hpp"

namespace tarv::engine {
namespace {

// Every request up to this size gets a block of exactly this size, so any block is at least this
// long and may be kept for any such request.
constexpr std::size_t SMALL_BLOCK = 16;

boundary::SparePool<void, boundary::MAX_SPARES> g_small_blocks;

}  // namespace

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
  if (!boundary::thread_ending()) PyMem_Free(block);
}

}  // namespace tarv::engine
