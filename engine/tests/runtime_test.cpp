/*
 * Exercises the handles to tokens and scopes that make up a name: cloning, moving, closing and the
 * final release. Reference counts show who holds a record, and the live block count shows when it
 * is really freed. Inner blocks end some handles early, so both can be read before and after.
 */
#include "engine/runtime.hpp"

#include <gtest/gtest.h>

#include <new>
#include <utility>

#include "engine/fixed_array.hpp"
#include "engine/tests/counting_allocator.hpp"

namespace tarv::engine {
namespace {

using NamesTest = testing::CountedRecords;

TEST_F(NamesTest, CopiesShareRecordsAndTheLastReleaseFreesThem) {
  {
    Name original(make_token(), make_scope());
    EXPECT_EQ(testing::live_blocks(), 2);
    Name copy = original.clone();
    EXPECT_EQ(original.token->count.load(), 2u);
    EXPECT_EQ(original.scope->count.load(), 2u);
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
  ScopeRef scope = make_scope();
  Name a(make_token(), scope.clone());
  Name b(make_token(), scope.clone());
  EXPECT_FALSE(same_name(a, b));
  EXPECT_EQ(scope->count.load(), 3u);
}

TEST_F(NamesTest, ClosingIsOneWayAndReachesEveryCopy) {
  ScopeRef scope = make_scope();
  Name name(make_token(), scope.clone());
  Name copy = name.clone();
  EXPECT_TRUE(is_live(name));
  close(*scope);
  EXPECT_FALSE(is_live(name));
  EXPECT_FALSE(is_live(copy));
  // Closing again must be harmless and must not reopen the scope.
  close(*scope);
  EXPECT_FALSE(is_live(copy));
}

TEST_F(NamesTest, MovedFromHandlesReleaseNothing) {
  TokenRef token = make_token();
  TokenRef moved = std::move(token);
  EXPECT_FALSE(token);  // NOLINT(bugprone-use-after-move): the moved-from state is under test
  token.reset();
  EXPECT_EQ(moved->count.load(), 1u);
  // Moving a handle onto itself must keep its record: releasing the old target first would free
  // the token, and the live count would fall to 0.
  moved = std::move(moved);
  EXPECT_EQ(testing::live_blocks(), 1);
}

TEST_F(NamesTest, FailedAllocationThrowsAndLeavesNothing) {
  // Lets one record be made and fails the second, whichever argument is evaluated first. The
  // finished one must be released as the exception unwinds, which TearDown confirms by finding no
  // blocks.
  testing::fail_after(1);
  EXPECT_THROW(Name(make_token(), make_scope()), std::bad_alloc);
  testing::fail_after(-1);
}

TEST_F(NamesTest, TheUnclosableScopeIsSharedAndNeverCounted) {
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
  EXPECT_EQ(testing::live_blocks(), 0);
}

TEST_F(NamesTest, FixedArrayReleasesItsElementsAndStorage) {
  ScopeRef scope = make_scope();
  {
    auto array = FixedArray<Name>::with_capacity(3);
    for (int i = 0; i < 3; ++i) array.push(Name(make_token(), scope.clone()));
    EXPECT_EQ(array.size(), 3u);
    // The local handle plus the three names moved into the array; moving a temporary in adds no
    // holder.
    EXPECT_EQ(scope->count.load(), 4u);
    auto empty = FixedArray<Name>::with_capacity(0);
    EXPECT_EQ(empty.size(), 0u);
    // Given back before it is full: the allocator hears of no more than was asked for.
    auto partial = FixedArray<Name>::with_capacity(4);
    partial.push(Name(make_token(), scope.clone()));
  }
  EXPECT_EQ(scope->count.load(), 1u);
  // The three arrays and their names are gone, so the one block left is the record of `scope`.
  EXPECT_EQ(testing::live_blocks(), 1);
}

}  // namespace
}  // namespace tarv::engine
