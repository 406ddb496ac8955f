// The engine's counted handle on a shared record.
#pragma once

#include <cstddef>
#include <utility>

#include "engine/thread_policy.hpp"

namespace tarv::engine {

// Whether a record lives for the whole process and is never counted. A record type that has such
// a record declares its own overload, found when a handle is instantiated (see runtime.hpp).
template <class Record>
constexpr bool everlasting(const Record* /*record*/) noexcept {
  return false;
}

// The one counted handle of the engine: a move-only reference on a shared record with a `count`
// member of the build's policy (thread_policy.hpp). A new record, made with a count of one, is
// taken over with `adopt`; the record is given back by its `destroy` overload when the last
// reference goes. An empty handle is also how a maker reports that memory was exhausted
// (runtime.hpp). Copies are explicit (`clone`), so every reference taken is visible in the code
// that takes it.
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
  // Nothing reads a handle once it is destroyed, so it is not emptied first.
  ~Shared() { drop(record_); }

  [[nodiscard]] Shared clone() const noexcept {
    if (!everlasting(record_)) record_->count.add(1);
    return Shared(record_);
  }

  // Gives up this handle's reference and empties the handle.
  void reset() noexcept { drop(std::exchange(record_, nullptr)); }

  [[nodiscard]] Record* get() const noexcept { return record_; }
  Record* operator->() const noexcept { return record_; }
  explicit operator bool() const noexcept { return record_ != nullptr; }

 private:
  explicit Shared(Record* record) noexcept : record_(record) {}

  static void drop(Record* record) noexcept {
    if (record == nullptr || everlasting(record)) return;
    if (record->count.subtract(1)) destroy(record);
  }

  Record* record_ = nullptr;
};

}  // namespace tarv::engine
