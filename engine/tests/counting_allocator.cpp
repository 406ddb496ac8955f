#include "engine/tests/counting_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "engine/alloc.hpp"
#include "engine/shared.hpp"

namespace tarv::engine {
namespace {

// The size each live block was asked for.
std::unordered_map<void*, std::size_t>& live() {
  static std::unordered_map<void*, std::size_t> blocks;
  return blocks;
}
std::mutex g_lock;
long g_fail_after = -1;
thread_local bool g_leave_releases = false;

}  // namespace

void* allocate(std::size_t size) {
  EXPECT_GT(size, 0u);
  const std::lock_guard<std::mutex> hold(g_lock);
  if (g_fail_after == 0) throw std::bad_alloc();
  if (g_fail_after > 0) --g_fail_after;
  void* block = std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  live().emplace(block, size);
  return block;
}

void release(void* block, std::size_t size) noexcept {
  const std::lock_guard<std::mutex> hold(g_lock);
  auto found = live().find(block);
  if (found == live().end()) {
    ADD_FAILURE() << "a block released that was never allocated, or released twice";
    return;
  }
  // The engine's promise: never more than was asked for.
  EXPECT_LE(size, found->second);
  live().erase(found);
  std::free(block);
}

bool releases_left_to_exit() noexcept { return g_leave_releases; }

namespace testing {

long live_blocks() noexcept {
  const std::lock_guard<std::mutex> hold(g_lock);
  return static_cast<long>(live().size());
}
void fail_after(long successes) noexcept {
  const std::lock_guard<std::mutex> hold(g_lock);
  g_fail_after = successes;
}
void leave_releases_to_exit(bool leave) noexcept { g_leave_releases = leave; }

}  // namespace testing
}  // namespace tarv::engine
