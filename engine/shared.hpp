// The engine's counted handle on a shared record.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace tarv::engine {

// Whether a record lives for the whole process and is never counted. A record type that has such
// a record declares its own overload, found when a handle is instantiated (see runtime.hpp).
template <class Record>
constexpr bool everlasting(const Record* /*record*/) noexcept {
  return false;
}

// The one counted handle of the engine: a move-only reference on a shared record with a `count`
// member. A new record, made with a count of one, is taken over with `adopt`; the record is given
// back by its `destroy` overload when the last reference goes. Copies are explicit (`clone`), so
// every reference taken is visible in the code that takes it.
template <class Record>
class Shared {
 public:
  Shared() noexcept = default;
  static Shared adopt(Record* record) noexcept { return Shared(record); }

  Shared(Shared&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  Shared& operator=(Shared&& other) noexcept {
    if (this != &other) {
      reset();
      record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() { reset(); }

  [[nodiscard]] Shared clone() const noexcept {
    // Taking a reference needs no ordering: the caller already holds one.
    if (!everlasting(record_)) record_->count.fetch_add(1, std::memory_order_relaxed);
    return Shared(record_);
  }

  // Takes `count` more references in one atomic step, for a caller that then adopts each of them
  // into a handle of its own (`adopt`).
  void retain(std::size_t count) const noexcept {
    if (!everlasting(record_)) record_->count.fetch_add(count, std::memory_order_relaxed);
  }

  // Empties this handle without giving up its reference: a `release` on another handle of the
  // same record gives it up together with its own.
  void disown() noexcept { record_ = nullptr; }

  // Gives up this handle's reference and `count - 1` disowned ones in one atomic step.
  void release(std::size_t count) noexcept {
    Record* record = std::exchange(record_, nullptr);
    if (record == nullptr || everlasting(record)) return;
    if (record->count.fetch_sub(count, std::memory_order_acq_rel) == count) destroy(record);
  }

  void reset() noexcept {
    Record* record = std::exchange(record_, nullptr);
    if (record == nullptr || everlasting(record)) return;
    // The last release must see every write made through the other references before freeing.
    if (record->count.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(record);
  }

  [[nodiscard]] Record* get() const noexcept { return record_; }
  Record* operator->() const noexcept { return record_; }
  Record& operator*() const noexcept { return *record_; }
  explicit operator bool() const noexcept { return record_ != nullptr; }

 private:
  explicit Shared(Record* record) noexcept : record_(record) {}
  Record* record_ = nullptr;
};

}  // namespace tarv::engine
