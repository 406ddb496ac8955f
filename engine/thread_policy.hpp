// How the state that threads share in the engine's records changes: the reference count of every
// shared record, and a flag that may be set once. Two policies, named for what they assume of the
// threads that copy and drop records; each build of the engine uses one, chosen when it is
// compiled (TARV_ENGINE_CALLER_ORDERED), and both are offered so that either can be tested.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarv::engine {

// The caller orders every copy and drop: no two changes of one record's count overlap, and
// each one happens after the one before it, in the sense of the C++ memory model. A program that
// makes every change while holding one lock (a mutex, an interpreter's lock) orders them so. A
// count then changes with a plain load and a plain store, with no locked instruction, and that is
// no data race, since the caller's order already makes each change see the one before. The value
// is a plain integer rather than a relaxed atomic so that a race detector (ThreadSanitizer) sees
// every access and reports one that the caller failed to order; an atomic would hide it.
struct CallerOrdered {
  class Count {
   public:
    constexpr explicit Count(std::uint64_t initial) noexcept : value_(initial) {}
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;

    void add(std::uint64_t n) noexcept { value_ += n; }
    // Gives up `n` references; true when they were the last.
    [[nodiscard]] bool subtract(std::uint64_t n) noexcept { return (value_ -= n) == 0; }
    [[nodiscard]] std::uint64_t load() const noexcept { return value_; }

   private:
    std::uint64_t value_;
  };

  // False until set, then true for good. Only the call that sets it learns that it did.
  class OneWayFlag {
   public:
    constexpr OneWayFlag() noexcept = default;
    OneWayFlag(const OneWayFlag&) = delete;
    OneWayFlag& operator=(const OneWayFlag&) = delete;

    [[nodiscard]] bool set_first() noexcept {
      if (set_) return false;
      set_ = true;
      return true;
    }
    // Sets it; setting it again changes nothing.
    void set() noexcept { set_ = true; }
    [[nodiscard]] bool is_set() const noexcept { return set_; }

   private:
    bool set_ = false;
  };
};

// Any thread at any time: copies and drops of one record may run at once on several threads
// with nothing ordering them, so every change is one atomic read-modify-write.
struct AnyThread {
  class Count {
   public:
    constexpr explicit Count(std::uint64_t initial) noexcept : value_(initial) {}
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;

    // Taking a reference needs no ordering: the caller already holds one.
    void add(std::uint64_t n) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
    // The last subtraction must see every write made through the other references before it frees.
    [[nodiscard]] bool subtract(std::uint64_t n) noexcept {
      return value_.fetch_sub(n, std::memory_order_acq_rel) == n;
    }
    [[nodiscard]] std::uint64_t load() const noexcept {
      return value_.load(std::memory_order_relaxed);
    }

   private:
    std::atomic<std::uint64_t> value_;
  };

  class OneWayFlag {
   public:
    constexpr OneWayFlag() noexcept = default;
    OneWayFlag(const OneWayFlag&) = delete;
    OneWayFlag& operator=(const OneWayFlag&) = delete;

    // One read-modify-write: of calls racing to set it, exactly one sees it unset.
    [[nodiscard]] bool set_first() noexcept {
      return !set_.exchange(true, std::memory_order_acq_rel);
    }
    // One store, never a read-modify-write. It releases and every read acquires, so whoever finds
    // the flag set also sees everything the setting thread did before it set it.
    void set() noexcept { set_.store(true, std::memory_order_release); }
    [[nodiscard]] bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

   private:
    std::atomic<bool> set_{false};
  };
};

// The policy of this build. The engine on its own assumes nothing of its callers; a program that
// orders every copy and drop (the Python bindings, whose every operation holds the interpreter
// lock) builds it with TARV_ENGINE_CALLER_ORDERED.
#if defined(TARV_ENGINE_CALLER_ORDERED)
using ThreadPolicy = CallerOrdered;
#else
using ThreadPolicy = AnyThread;
#endif

using Count = ThreadPolicy::Count;
using OneWayFlag = ThreadPolicy::OneWayFlag;

}  // namespace tarv::engine
