#include "py/objects/authority.hpp"

#include "boundary/failures/outcome.hpp"
#include "boundary/failures/raising.hpp"
#include "boundary/references/interpreter.hpp"
#include "boundary/references/ref.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

boundary::Outcome<boundary::Owned> kind_text(const engine::KindAuthority& authority) noexcept {
  return boundary::or_internal_failure(boundary::new_str(authority.text()));
}

}  // namespace tarv::objects
