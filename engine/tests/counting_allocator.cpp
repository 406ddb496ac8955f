/*
 * Backs the engine's allocate and deallocate with malloc and free while recording each live block
 * and its requested size, so tests can detect leaks, repeated releases and oversized releases. One
 * mutex guards both the record and the failure countdown.
 */
#include "engine/tests/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine/alloc.hpp"
#include "engine/runtime.hpp"

namespace tarv::engine {
namespace {

// The size each live block was asked for.
std::unordered_map<void*, std::size_t>& live() {
  static std::unordered_map<void*, std::size_t> blocks;
  return blocks;
}
std::mutex g_lock;
long g_fail_after = -1;

}  // namespace

void* allocate(std::size_t size) noexcept {
  EXPECT_GT(size, 0u);
  const std::lock_guard<std::mutex> hold(g_lock);
  if (g_fail_after == 0) return nullptr;
  // The countdown stops at zero and stays there: after fail_after(2), two requests go through and
  // later ones return null until the value is set again. A negative value never counts down.
  if (g_fail_after > 0) --g_fail_after;
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  live().emplace(block, size);
  return block;
}

void deallocate(void* block, std::size_t size) noexcept {
  const std::lock_guard<std::mutex> hold(g_lock);
  auto found = live().find(block);
  if (found == live().end()) {
    ADD_FAILURE() << "a block released that was never allocated, or released twice";
    return;
  }
  // The engine's promise: never more than was asked for.
  EXPECT_LE(size, found->second);
  // The entry goes under the same lock as the free; otherwise another thread could receive this
  // address while the old entry still stood, and emplace would keep the old size.
  live().erase(found);
  std::free(block);
}

namespace testing {

long live_blocks() noexcept {
  const std::lock_guard<std::mutex> hold(g_lock);
  return static_cast<long>(live().size());
}
TokenRef new_token(ScopeRef scope) noexcept {
  TokenRef token = make_token(std::move(scope));
  if (!token) std::abort();
  return token;
}
ScopeRef new_scope() noexcept {
  ScopeRef scope = make_scope();
  if (!scope) std::abort();
  return scope;
}

void fail_after(long successes) noexcept {
  const std::lock_guard<std::mutex> hold(g_lock);
  g_fail_after = successes;
}

}  // namespace testing
}  // namespace tarv::engine
