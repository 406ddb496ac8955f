// The memory of the engine's records: the interpreter's allocator, with the smallest blocks kept.
//
// Records are made and released only with the thread attached, so the interpreter's allocator
// serves them (this file defines the engine's `allocate` and `deallocate` of
// engine/alloc.hpp), and its tracing and failure hooks see them. Tokens, scopes and the arrays of
// one subject come and go with every name and proof; their blocks, the smallest size the allocator
// hands out, are kept for reuse. The interpreter's allocator keeps small blocks too, but a kept
// block is cheaper still: without them `name(v)` takes 20 % more instructions, `prove(n)` 15 %
// and a names scope of 64 values 27 % (bench/bench.py --instructions, CPython 3.11). A kept block
// stays allocated as far as the interpreter's memory tools can tell: tracemalloc shows it under
// the traceback of its first allocation, whatever reuses it later.
#include <cstddef>
#include <type_traits>

#include "boundary/core/python.hpp"  // IWYU pragma: keep (Py_GIL_DISABLED, PyMem_Malloc)
#include "boundary/lifetime/spare_pool.hpp"
#include "boundary/once/interpreter_life.hpp"
#include "engine/alloc.hpp"
#include "engine/thread_policy.hpp"

namespace tarv::boundary::record_memory {
namespace {

// Every request up to this size gets a block of exactly this size, so any block is at least this
// long and may be kept for any such request.
constexpr std::size_t SMALL_BLOCK = 16;

SparePool<void> g_small_blocks;

// Every operation of the module runs with the interpreter lock held, which orders every copy and
// drop of a record; only a build without the lock would need counts that any thread may change.
#if defined(Py_GIL_DISABLED)
static_assert(std::is_same_v<engine::ThreadPolicy, engine::AnyThread>,
              "a build without the interpreter lock needs the engine's any-thread policy");
#else
static_assert(std::is_same_v<engine::ThreadPolicy, engine::CallerOrdered>,
              "the interpreter lock orders every count change: build the engine caller-ordered");
#endif

void* allocate(std::size_t size) noexcept {
  if (size <= SMALL_BLOCK) {
    if (void* block = g_small_blocks.take()) return block;
    size = SMALL_BLOCK;
  }
  return PyMem_Malloc(size);
}

void deallocate(void* block, std::size_t size) noexcept {
  // A block released with a small size may be larger than it says (an array given back before it
  // was full), never smaller, so keeping it for a small request is always safe.
  if (size <= SMALL_BLOCK && g_small_blocks.keep(block)) return;
  PyMem_Free(block);
}

// Nothing alive refers to a kept block, so they may always be freed.
struct SmallBlocksLife final : InterpreterLife {
  void give_back() noexcept override {
    while (void* block = g_small_blocks.take()) PyMem_Free(block);
  }
  void forget() noexcept override { g_small_blocks.forget(); }
} g_small_blocks_life;

}  // namespace
}  // namespace tarv::boundary::record_memory

// The engine's memory is the record memory.
void* tarv::engine::allocate(std::size_t size) noexcept {
  return boundary::record_memory::allocate(size);
}

void tarv::engine::deallocate(void* block, std::size_t size) noexcept {
  boundary::record_memory::deallocate(block, size);
}
