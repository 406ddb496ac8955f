// An allocator that counts live blocks, so a test can show every record was given back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/alloc.hpp"
#include "engine/proofs.hpp"
#include "engine/runtime.hpp"

namespace tarv::engine::testing {

inline long g_live_blocks = 0;
inline long g_fail_after = -1;  // fail the allocation after this many more succeed; -1: never

inline void* counting_allocate(std::size_t size) noexcept {
  if (g_fail_after == 0) return nullptr;
  if (g_fail_after > 0) --g_fail_after;
  ++g_live_blocks;
  return std::malloc(size);
}

inline void counting_release(void* block) noexcept {
  --g_live_blocks;
  std::free(block);
}

// The blocks in use by records, not counting released tokens kept for reuse.
inline long live_records() noexcept {
  return g_live_blocks - static_cast<long>(SpareBlocks<sizeof(NameToken)>::count() +
                                           SpareBlocks<sizeof(ScopeState)>::count() +
                                           SpareBlocks<kKeptKindBlock>::count());
}

// Installs the counting allocator for one test and checks that nothing is left at its end.
class CountedRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    release_spare_records();
    g_live_blocks = 0;
    g_fail_after = -1;
    set_allocator({counting_allocate, counting_release});
  }
  void TearDown() override {
    // Kept record blocks belong to this test's allocator.
    release_spare_records();
    EXPECT_EQ(g_live_blocks, 0) << "records left allocated";
  }
};

}  // namespace tarv::engine::testing
