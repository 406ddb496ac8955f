// The allocator the engine's tests link: it counts live blocks, so a test can show every record
// was given back, and it can be told to fail. Safe to use from several threads at once.
#pragma once

#include <gtest/gtest.h>

#include "engine/runtime.hpp"

namespace tarv::engine::testing {

// The blocks allocated and not yet released.
long live_blocks() noexcept;
// Fails the allocation after this many more succeed; -1: never.
void fail_after(long successes) noexcept;

// A fresh token in `scope`, or a fresh scope, for a test in which no allocation fails: an empty
// handle stops it.
TokenRef new_token(ScopeRef scope) noexcept;
ScopeRef new_scope() noexcept;

// Checks that nothing is left allocated at the end of each test.
class CountedRecords : public ::testing::Test {
 protected:
  void SetUp() override { fail_after(-1); }
  void TearDown() override { EXPECT_EQ(live_blocks(), 0) << "records left allocated"; }
};

}  // namespace tarv::engine::testing
