#include "engine/runtime.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/fixed_array.hpp"
#include "engine/tests/counting_allocator.hpp"

namespace tarv::engine {
namespace {

using RuntimeTest = testing::CountedRecords;

TEST_F(RuntimeTest, CopiesShareRecordsAndTheLastReleaseFreesThem) {
  {
    Name original(make_token(), make_scope());
    EXPECT_EQ(testing::live_records(), 2);
    Name copy = original.clone();
    EXPECT_EQ(original.token->count.load(), 2u);
    EXPECT_EQ(original.scope->count.load(), 2u);
    EXPECT_TRUE(same_name(original, copy));
    {
      Name third = copy.clone();
      EXPECT_EQ(original.token->count.load(), 3u);
    }
    EXPECT_EQ(original.token->count.load(), 2u);
    EXPECT_EQ(testing::live_records(), 2);
  }
  EXPECT_EQ(testing::live_records(), 0);
}

TEST_F(RuntimeTest, FreshTokensAreDistinctEvenInOneScope) {
  ScopeRef scope = make_scope();
  Name a(make_token(), scope.clone());
  Name b(make_token(), scope.clone());
  EXPECT_FALSE(same_name(a, b));
  EXPECT_EQ(scope->count.load(), 3u);
}

TEST_F(RuntimeTest, ClosingIsOneWayAndReachesEveryCopy) {
  ScopeRef scope = make_scope();
  Name name(make_token(), scope.clone());
  Name copy = name.clone();
  EXPECT_TRUE(is_live(name));
  close(*scope);
  EXPECT_FALSE(is_live(name));
  EXPECT_FALSE(is_live(copy));
  close(*scope);
  EXPECT_FALSE(is_live(copy));
}

TEST_F(RuntimeTest, MovedFromHandlesReleaseNothing) {
  TokenRef token = make_token();
  TokenRef moved = std::move(token);
  EXPECT_FALSE(token);  // NOLINT(bugprone-use-after-move): the moved-from state is under test
  token.reset();
  EXPECT_EQ(moved->count.load(), 1u);
  moved = std::move(moved);
  EXPECT_EQ(testing::live_records(), 1);
}

TEST_F(RuntimeTest, ReleasedTokensAreKeptUpToTheCapacityAndReusedAsNew) {
  using Spares = SpareBlocks<sizeof(NameToken)>;
  constexpr std::size_t kMore = Spares::kCapacity + 10;
  {
    std::vector<TokenRef> tokens;
    tokens.reserve(kMore);
    for (std::size_t i = 0; i < kMore; ++i) tokens.push_back(make_token());
    EXPECT_EQ(testing::g_live_blocks, static_cast<long>(kMore));
  }
  // Past the capacity, released tokens go back to the allocator.
  EXPECT_EQ(Spares::count(), Spares::kCapacity);
  EXPECT_EQ(testing::g_live_blocks, static_cast<long>(Spares::kCapacity));
  {
    TokenRef kept = make_token();
    TokenRef other = make_token();
    // Reused without an allocation, with the count of a new record, and distinct from the other
    // tokens alive.
    EXPECT_EQ(testing::g_live_blocks, static_cast<long>(Spares::kCapacity));
    EXPECT_EQ(kept->count.load(), 1u);
    EXPECT_NE(kept.get(), other.get());
    TokenRef copy = kept.clone();
    EXPECT_EQ(kept->count.load(), 2u);
  }
  ScopeRef closed = make_scope();
  close(*closed);
  closed.reset();
  // A scope built in a kept block starts open.
  EXPECT_FALSE(is_closed(*make_scope()));
  release_spare_records();
  EXPECT_EQ(testing::g_live_blocks, 0);
}

TEST_F(RuntimeTest, FailedAllocationThrowsAndLeavesNothing) {
  testing::g_fail_after = 1;
  EXPECT_THROW(Name(make_token(), make_scope()), std::bad_alloc);
  testing::g_fail_after = -1;
}

TEST_F(RuntimeTest, TheUnclosableScopeIsSharedAndNeverCounted) {
  const auto before = g_unclosable_scope.count.load();
  {
    Name a(make_token(), unclosable_scope());
    Name b(make_token(), unclosable_scope());
    Name copy = a.clone();
    EXPECT_EQ(a.scope.get(), b.scope.get());
    EXPECT_TRUE(is_live(copy));
    EXPECT_EQ(g_unclosable_scope.count.load(), before);
  }
  EXPECT_EQ(g_unclosable_scope.count.load(), before);
  EXPECT_EQ(testing::live_records(), 0);
}

TEST_F(RuntimeTest, FixedArrayReleasesItsElementsAndStorage) {
  ScopeRef scope = make_scope();
  {
    auto array = FixedArray<Name>::with_capacity(3);
    for (int i = 0; i < 3; ++i) array.push(Name(make_token(), scope.clone()));
    EXPECT_EQ(array.size(), 3u);
    EXPECT_EQ(scope->count.load(), 4u);
    auto empty = FixedArray<Name>::with_capacity(0);
    EXPECT_EQ(empty.size(), 0u);
  }
  EXPECT_EQ(scope->count.load(), 1u);
  EXPECT_EQ(testing::live_records(), 1);
}

}  // namespace
}  // namespace tarv::engine
