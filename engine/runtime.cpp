#include "engine/runtime.hpp"

namespace tarv::engine {

ScopeState g_unclosable_scope;

void release_spare_tokens() noexcept {
  SpareTokens& spares = g_spare_tokens;
  while (spares.count != 0) {
    NameToken* token = spares.records[--spares.count];
    token->~NameToken();
    release(token);
  }
}

}  // namespace tarv::engine
