// The runtime of names: the identity of a name (its token) and the scope that decides whether it
// may be used.
#pragma once

#include <new>
#include <utility>

#include "engine/alloc.hpp"
#include "engine/shared.hpp"
#include "engine/thread_policy.hpp"

namespace tarv::engine {

// A shared record saying whether the names made in one scope may still be used.
struct ScopeState {
  Count count{1};
  OneWayFlag closed;
};

// The one scope that nothing ever closes, shared by every name made outside a names scope. It
// lives as long as the process and is never counted: sharing it saves a record per such name and
// the count changes on it.
extern ScopeState g_unclosable_scope;

// Only the unclosable scope lives for the whole process and is never counted (see shared.hpp).
inline bool everlasting(const ScopeState* scope) noexcept { return scope == &g_unclosable_scope; }

// Found by the counted handle when the last reference goes.
inline void destroy(ScopeState* scope) noexcept {
  scope->~ScopeState();
  deallocate(scope, sizeof(ScopeState));
}

using ScopeRef = Shared<ScopeState>;

// A shared record: its address is the identity of a name, and it holds the scope the name was
// made in for as long as it lives, which pairs the two for good. The scope's handle fits in the
// smallest block the record takes anyway, and leaves every holder of a name one handle: a name
// is copied and released with one count change, and a Named holds one pointer less.
struct NameToken {
  Count count{1};
  ScopeRef scope;

  explicit NameToken(ScopeRef&& s) noexcept : scope(std::move(s)) {}
};
static_assert(sizeof(NameToken) == 2 * sizeof(void*));

inline void destroy(NameToken* token) noexcept {
  token->~NameToken();
  deallocate(token, sizeof(NameToken));
}

using TokenRef = Shared<NameToken>;

// A new record of `Record` in a handle, or an empty handle when memory is exhausted.
template <class Record, class... Args>
Shared<Record> make_record(Args&&... args) noexcept {
  void* block = allocate(sizeof(Record));
  if (block == nullptr) return {};
  return Shared<Record>::adopt(::new (block) Record(std::forward<Args>(args)...));
}

// A fresh identity in `scope`, distinct from every token alive; an empty handle when memory is
// exhausted, and `scope`'s reference goes with it.
inline TokenRef make_token(ScopeRef scope) noexcept {
  return make_record<NameToken>(std::move(scope));
}
// A fresh open scope; an empty handle when memory is exhausted.
inline ScopeRef make_scope() noexcept { return make_record<ScopeState>(); }

inline ScopeRef unclosable_scope() noexcept { return ScopeRef::adopt(&g_unclosable_scope); }

// Closing is one store, never a read-modify-write; closing a closed scope changes nothing.
inline void close(ScopeState& scope) noexcept { scope.closed.set(); }
inline bool is_closed(const ScopeState& scope) noexcept { return scope.closed.is_set(); }

// A name: its token, which carries the scope it was made in.
struct Name {
  TokenRef token;

  explicit Name(TokenRef t) noexcept : token(std::move(t)) {}
  Name(Name&&) noexcept = default;
  Name& operator=(Name&&) noexcept = default;
  ~Name() = default;

  [[nodiscard]] Name clone() const noexcept { return Name(token.clone()); }
  [[nodiscard]] const ScopeRef& scope() const noexcept { return token->scope; }
};

inline bool is_live(const Name& name) noexcept { return !is_closed(*name.scope().get()); }
inline bool same_name(const Name& a, const Name& b) noexcept {
  return a.token.get() == b.token.get();
}

}  // namespace tarv::engine
