/*
 * Makes the Python str of an authority's kind text, which the `kind` getters of Proof and
 * ProofKind hand out.
 */
#include "py/objects/authority.hpp"

#include "boundary/core/outcome.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/failures/raising.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

boundary::Outcome<boundary::Owned> kind_text(const engine::KindAuthority& authority) noexcept {
  return boundary::or_internal_failure(boundary::new_str(authority.text()));
}

}  // namespace tarv::objects
