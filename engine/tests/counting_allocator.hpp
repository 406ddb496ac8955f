// The allocator the engine's tests link: it counts live blocks, so a test can show every record
// was given back, and it can be told to fail. Safe to use from several threads at once. The
// release hook of the counted handle (shared.hpp) is defined here too, as a switch.
#pragma once

#include <gtest/gtest.h>

namespace tarv::engine::testing {

// The blocks allocated and not yet released.
long live_blocks() noexcept;
// Fails the allocation after this many more succeed; -1: never.
void fail_after(long successes) noexcept;
// Whether the releases of the calling thread leave their records to the process's exit.
void leave_releases_to_exit(bool leave) noexcept;

// Checks that nothing is left allocated at the end of each test.
class CountedRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    fail_after(-1);
    leave_releases_to_exit(false);
  }
  void TearDown() override { EXPECT_EQ(live_blocks(), 0) << "records left allocated"; }
};

}  // namespace tarv::engine::testing
