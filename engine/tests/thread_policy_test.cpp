#include "engine/thread_policy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/alloc.hpp"
#include "engine/shared.hpp"
#include "engine/tests/counting_allocator.hpp"

namespace tarv::engine {
namespace {

// Both policies are tested in every build, whichever one its records use, on a record of the
// tests' own that counts how often it is destroyed.
std::atomic<int> g_destroyed{0};

template <class Policy>
struct Probe {
  typename Policy::Count count{1};
};

template <class Policy>
void destroy(Probe<Policy>* probe) noexcept {
  probe->~Probe();
  deallocate(probe, sizeof(Probe<Policy>));
  g_destroyed.fetch_add(1);
}

template <class Policy>
using ProbeRef = Shared<Probe<Policy>>;

template <class Policy>
ProbeRef<Policy> make_probe() {
  return ProbeRef<Policy>::adopt(::new (allocate(sizeof(Probe<Policy>))) Probe<Policy>);
}

class PolicyTest : public testing::CountedRecords {
 protected:
  void SetUp() override {
    CountedRecords::SetUp();
    g_destroyed = 0;
  }
};

template <class Policy>
class EachPolicyTest : public PolicyTest {};

struct PolicyName {
  template <class Policy>
  static std::string GetName(int /*index*/) {
    return std::is_same_v<Policy, CallerOrdered> ? "CallerOrdered" : "AnyThread";
  }
};

using Policies = ::testing::Types<CallerOrdered, AnyThread>;
TYPED_TEST_SUITE(EachPolicyTest, Policies, PolicyName);

TYPED_TEST(EachPolicyTest, CountsEveryReferenceAndTheLastDropFrees) {
  ProbeRef<TypeParam> probe = make_probe<TypeParam>();
  {
    ProbeRef<TypeParam> copy = probe.clone();
    EXPECT_EQ(probe->count.load(), 2u);
  }
  EXPECT_EQ(probe->count.load(), 1u);
  EXPECT_EQ(g_destroyed.load(), 0);
  probe.reset();
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(testing::live_blocks(), 0);
}

// A count may give up several references in one step as well as one by one, and says so when they
// were the last.
TYPED_TEST(EachPolicyTest, GivingUpTheLastSeveralReferencesInOneStepIsTheLast) {
  typename TypeParam::Count count(1);
  count.add(3);
  EXPECT_FALSE(count.subtract(2));
  EXPECT_EQ(count.load(), 2u);
  count.add(2);
  EXPECT_TRUE(count.subtract(4));
  EXPECT_EQ(count.load(), 0u);
}

TYPED_TEST(EachPolicyTest, AOneWayFlagIsSetFirstOnce) {
  typename TypeParam::OneWayFlag flag;
  EXPECT_FALSE(flag.is_set());
  EXPECT_TRUE(flag.set_first());
  EXPECT_TRUE(flag.is_set());
  EXPECT_FALSE(flag.set_first());
  EXPECT_FALSE(flag.set_first());
}

TYPED_TEST(EachPolicyTest, AOneWayFlagSetByAStoreStaysSet) {
  typename TypeParam::OneWayFlag flag;
  flag.set();
  flag.set();
  EXPECT_TRUE(flag.is_set());
  EXPECT_FALSE(flag.set_first());
}

constexpr int THREADS = 8;
constexpr int ROUNDS = 20'000;

// Each thread gets a handle of its own, then copies the record and drops the copy ROUNDS times and
// drops its handle, all at once with the others; `order` runs every copy and drop. The handle that
// made the record is dropped before the threads start, so the last of all drops, on whichever
// thread, frees it, and must do so exactly once.
template <class Policy, class Order>
void share_between_threads(Order order) {
  ProbeRef<Policy> probe = make_probe<Policy>();
  std::vector<ProbeRef<Policy>> handles;
  handles.reserve(THREADS);
  for (int i = 0; i < THREADS; ++i) handles.push_back(probe.clone());
  probe.reset();
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (ProbeRef<Policy>& handle : handles) {
    threads.emplace_back([&order, own = std::move(handle)]() mutable {
      for (int round = 0; round < ROUNDS; ++round) {
        ProbeRef<Policy> copy = order([&] { return own.clone(); });
        ProbeRef<Policy> second = order([&] { return copy.clone(); });
        order([&] { copy.reset(); });
        order([&] { second.reset(); });
      }
      order([&] { own.reset(); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(testing::live_blocks(), 0);
}

TEST_F(PolicyTest, AnyThreadCountsNeedNoOrderBetweenThreads) {
  share_between_threads<AnyThread>([](auto&& change) { return change(); });
}

TEST_F(PolicyTest, CallerOrderedCountsAreRightWhenOneLockOrdersThem) {
  std::mutex lock;
  share_between_threads<CallerOrdered>([&lock](auto&& change) {
    const std::lock_guard<std::mutex> hold(lock);
    return change();
  });
}

TEST_F(PolicyTest, AnyThreadFlagRacedByManyThreadsIsSetFirstOnce) {
  for (int round = 0; round < 200; ++round) {
    AnyThread::OneWayFlag flag;
    std::atomic<int> first{0};
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&] {
        if (flag.set_first()) first.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(first.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace tarv::engine
