#include "engine/expected.hpp"

#include <gtest/gtest.h>

#include <utility>

// GCC's optimiser cannot follow which member of the result's union is alive when a success with
// no value is moved, and warns that the error's payload may be read uninitialised; the move reads
// it only on failure (which the counts below check).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tarv::engine {
namespace {

// Counts how often objects of one kind are made and destroyed, moves included.
template <int Kind>
struct Counted {
  static inline int made_ = 0;
  static inline int destroyed_ = 0;

  int payload;
  explicit Counted(int p) noexcept : payload(p) { ++made_; }
  Counted(Counted&& other) noexcept : payload(other.payload) { ++made_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() { ++destroyed_; }

  static void reset() noexcept { made_ = destroyed_ = 0; }
};

using Value = Counted<0>;
using Error = Counted<1>;

class ExpectedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Value::reset();
    Error::reset();
  }
};

TEST_F(ExpectedTest, ASuccessNeverMakesOrDestroysAnError) {
  {
    Expected<Value, Error> result = Expected<Value, Error>(Value(7));
    Expected<Value, Error> moved(std::move(result));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved.value().payload, 7);
    EXPECT_EQ(std::move(moved).value().payload, 7);
  }
  EXPECT_EQ(Error::made_, 0);
  EXPECT_EQ(Error::destroyed_, 0);
  EXPECT_GT(Value::made_, 0);
  EXPECT_EQ(Value::made_, Value::destroyed_);
}

TEST_F(ExpectedTest, AFailureNeverMakesOrDestroysAValue) {
  {
    Expected<Value, Error> result = Expected<Value, Error>(Error(3));
    Expected<Value, Error> moved(std::move(result));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().payload, 3);
  }
  EXPECT_EQ(Value::made_, 0);
  EXPECT_EQ(Value::destroyed_, 0);
  EXPECT_GT(Error::made_, 0);
  EXPECT_EQ(Error::made_, Error::destroyed_);
}

TEST_F(ExpectedTest, TheFormWithNoValueMakesAnErrorOnlyOnFailure) {
  {
    Expected<void, Error> done;
    Expected<void, Error> moved(std::move(done));
    EXPECT_TRUE(moved);
  }
  EXPECT_EQ(Error::made_, 0);
  EXPECT_EQ(Error::destroyed_, 0);
  {
    Expected<void, Error> failed = Error(5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().payload, 5);
  }
  EXPECT_GT(Error::made_, 0);
  EXPECT_EQ(Error::made_, Error::destroyed_);
}

}  // namespace
}  // namespace tarv::engine
