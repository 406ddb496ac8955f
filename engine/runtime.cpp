/*
 * Defines the process-wide scope record that `unclosable_scope` shares without counting.
 */
#include "engine/runtime.hpp"

namespace tarv::engine {

ScopeState g_unclosable_scope;

}  // namespace tarv::engine
