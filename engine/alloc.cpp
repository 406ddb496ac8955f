/*
 * Routes engine memory through a replaceable pair of functions that starts out as the global
 * operator new and delete; `allocate` turns a null block into std::bad_alloc.
 */
#include "engine/alloc.hpp"

namespace tarv::engine {
namespace {

void* default_allocate(std::size_t size) noexcept { return ::operator new(size, std::nothrow); }
void default_release(void* block) noexcept { ::operator delete(block); }

Allocator g_allocator{default_allocate, default_release};

}  // namespace

__thread bool g_lock_lost __attribute__((tls_model("initial-exec"))) = false;

// Blocks already handed out will go back through the new pair, so it must be able to release them.
void set_allocator(Allocator allocator) noexcept { g_allocator = allocator; }

void* allocate(std::size_t size) {
  void* block = g_allocator.allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept { g_allocator.release(block); }

}  // namespace tarv::engine
