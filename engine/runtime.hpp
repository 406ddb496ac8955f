// Names: the identity of a name (its token) and the scope that decides whether it may be used.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "engine/alloc.hpp"
#include "engine/fault.hpp"

namespace tarv::engine {

// A shared record: its address is the identity of a name; it carries nothing but its count.
struct NameToken {
  std::atomic<std::uint64_t> count{1};
};

// A shared record saying whether the names made in one scope may still be used.
struct ScopeState {
  std::atomic<std::uint64_t> count{1};
  std::atomic<bool> closed{false};
};

// The one scope that nothing ever closes, shared by every name made outside a names scope. It
// lives as long as the process and is never counted: sharing it saves a record per such name and
// the atomic operations on it.
extern ScopeState g_unclosable_scope;

// Whether a record lives for the whole process and is never counted. Only the unclosable scope is.
template <class Record>
constexpr bool everlasting(const Record*) noexcept {
  return false;
}
inline bool everlasting(const ScopeState* scope) noexcept { return scope == &g_unclosable_scope; }

// Found by the counted handle when the last reference goes.
inline void destroy(NameToken* token) noexcept {
  token->~NameToken();
  release(token, sizeof(NameToken));
}
inline void destroy(ScopeState* scope) noexcept {
  scope->~ScopeState();
  release(scope, sizeof(ScopeState));
}

// The one counted handle of the engine: a move-only reference on a shared record with a `count`
// member, made by `create` and given back by `destroy` when the last reference goes. Copies are
// explicit (`clone`), so every reference taken is visible in the code that takes it.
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

using TokenRef = Shared<NameToken>;
using ScopeRef = Shared<ScopeState>;

// A fresh identity, distinct from every token alive; throws std::bad_alloc.
inline TokenRef make_token() {
  return TokenRef::adopt(::new (allocate(sizeof(NameToken))) NameToken);
}
// A fresh open scope; throws std::bad_alloc.
inline ScopeRef make_scope() {
  return ScopeRef::adopt(::new (allocate(sizeof(ScopeState))) ScopeState);
}

inline ScopeRef unclosable_scope() noexcept { return ScopeRef::adopt(&g_unclosable_scope); }

// Closing is one store, never a read-modify-write; closing a closed scope changes nothing.
// Every access happens with the interpreter lock held, so release/acquire is ample.
inline void close(ScopeState& scope) noexcept {
  scope.closed.store(true, std::memory_order_release);
}
inline bool is_closed(const ScopeState& scope) noexcept {
  return scope.closed.load(std::memory_order_acquire);
}

// A token paired for life with the scope it was made in.
struct Name {
  TokenRef token;
  ScopeRef scope;

  Name(TokenRef t, ScopeRef s) noexcept : token(std::move(t)), scope(std::move(s)) {}
  Name(Name&&) noexcept = default;
  Name& operator=(Name&&) noexcept = default;
  // Token first, then scope; the members' own destructors then find nothing left.
  ~Name() {
    token.reset();
    scope.reset();
  }

  [[nodiscard]] Name clone() const noexcept { return Name(token.clone(), scope.clone()); }
};

inline bool is_live(const Name& name) noexcept { return !is_closed(*name.scope.get()); }
inline bool same_name(const Name& a, const Name& b) noexcept {
  return a.token.get() == b.token.get();
}

}  // namespace tarv::engine
