/*
 * Exercises the ownership rules of names, tokens and scopes through their reference counts and the
 * allocator's count of live blocks. A Name holds a reference to a token, and the token holds one
 * to its scope, so dropping the last name releases both in turn. Tests that use an inner block do
 * so to run destructors before the final counts are read. Allocation failures are forced by a
 * countdown that is switched off again before the results are checked.
 */
#include "engine/runtime.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "engine/expected.hpp"
#include "engine/fault.hpp"
#include "engine/fixed_array.hpp"
#include "engine/tests/counting_allocator.hpp"

namespace tarv::engine {
namespace {

using NamesTest = testing::CountedRecords;

TEST_F(NamesTest, CopiesShareRecordsAndTheLastDropFreesThem) {
  {
    Name original(testing::new_token(testing::new_scope()));
    // One block for the token and one for the scope; cloning the name below allocates nothing
    // more.
    EXPECT_EQ(testing::live_blocks(), 2);
    Name copy = original.clone();
    EXPECT_EQ(original.token->count.load(), 2u);
    // The token holds the scope for every copy.
    EXPECT_EQ(original.scope()->count.load(), 1u);
    EXPECT_TRUE(same_name(original, copy));
    {
      Name third = copy.clone();
      EXPECT_EQ(original.token->count.load(), 3u);
    }
    EXPECT_EQ(original.token->count.load(), 2u);
    EXPECT_EQ(testing::live_blocks(), 2);
  }
  EXPECT_EQ(testing::live_blocks(), 0);
}

TEST_F(NamesTest, FreshTokensAreDistinctEvenInOneScope) {
  ScopeRef scope = testing::new_scope();
  Name a(testing::new_token(scope.clone()));
  Name b(testing::new_token(scope.clone()));
  EXPECT_FALSE(same_name(a, b));
  // One reference from the local handle and one from each of the two tokens.
  EXPECT_EQ(scope->count.load(), 3u);
}

TEST_F(NamesTest, ClosingIsOneWayAndReachesEveryCopy) {
  ScopeRef scope = testing::new_scope();
  Name name(testing::new_token(scope.clone()));
  Name copy = name.clone();
  EXPECT_TRUE(is_live(name));
  close(*scope.get());
  EXPECT_FALSE(is_live(name));
  EXPECT_FALSE(is_live(copy));
  // Closing a scope that is already closed must leave it closed, not toggle it.
  close(*scope.get());
  EXPECT_FALSE(is_live(copy));
}

TEST_F(NamesTest, MovedFromHandlesReleaseNothing) {
  TokenRef token = testing::new_token(unclosable_scope());
  TokenRef moved = std::move(token);
  EXPECT_FALSE(token);  // NOLINT(bugprone-use-after-move): the moved-from state is under test
  token.reset();
  EXPECT_EQ(moved->count.load(), 1u);
  // Self-move must keep the only reference: the one live block is the token, as the unclosable
  // scope takes none.
  moved = std::move(moved);
  EXPECT_EQ(testing::live_blocks(), 1);
}

TEST_F(NamesTest, FailedAllocationGivesAnEmptyHandleAndLeavesNothing) {
  ScopeRef scope = testing::new_scope();
  // The first allocation succeeds and the next ones fail, so `token` is made while `refused` and
  // `no_scope` come back empty.
  testing::fail_after(1);
  TokenRef token = make_token(scope.clone());
  TokenRef refused = make_token(scope.clone());
  ScopeRef no_scope = make_scope();
  testing::fail_after(-1);
  EXPECT_TRUE(token);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(no_scope);
  // The scope handed to the token that could not be made went with it.
  EXPECT_EQ(scope->count.load(), 2u);
}

TEST_F(NamesTest, AnArrayThatCannotBeReservedFailsWithNoMemory) {
  testing::fail_after(0);
  Expected<FixedArray<Name>, FaultCode> array = FixedArray<Name>::with_capacity(2);
  testing::fail_after(-1);
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error(), FaultCode::NoMemory);
}

TEST_F(NamesTest, TheUnclosableScopeIsSharedAndNeverCounted) {
  // Compared with its starting value because this scope is a global that outlives each test.
  const auto before = g_unclosable_scope.count.load();
  {
    Name a(testing::new_token(unclosable_scope()));
    Name b(testing::new_token(unclosable_scope()));
    Name copy = a.clone();
    EXPECT_EQ(a.scope().get(), b.scope().get());
    EXPECT_TRUE(is_live(copy));
    EXPECT_EQ(g_unclosable_scope.count.load(), before);
  }
  EXPECT_EQ(g_unclosable_scope.count.load(), before);
  EXPECT_EQ(testing::live_blocks(), 0);
}

TEST_F(NamesTest, FixedArrayReleasesItsElementsAndStorage) {
  ScopeRef scope = testing::new_scope();
  {
    FixedArray<Name> array = FixedArray<Name>::with_capacity(3).value();
    for (int i = 0; i < 3; ++i) array.push(Name(testing::new_token(scope.clone())));
    EXPECT_EQ(array.size(), 3u);
    EXPECT_EQ(scope->count.load(), 4u);
    FixedArray<Name> empty = FixedArray<Name>::with_capacity(0).value();
    EXPECT_EQ(empty.size(), 0u);
    // Given back before it is full: the allocator hears of no more than was asked for.
    FixedArray<Name> partial = FixedArray<Name>::with_capacity(4).value();
    // Only one of four slots is filled, so destruction must release one element; the scope's count
    // goes from 4 to 5 here and back to 1 after the block.
    partial.push(Name(testing::new_token(scope.clone())));
  }
  EXPECT_EQ(scope->count.load(), 1u);
  // The block left is the scope itself, still held by the local handle.
  EXPECT_EQ(testing::live_blocks(), 1);
}

}  // namespace
}  // namespace tarv::engine
