#include "py/objects/authority.hpp"

#include "boundary/references/interpreter.hpp"
#include "boundary/references/ref.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

boundary::Owned kind_text(const engine::KindAuthority& authority) {
  return boundary::required(boundary::new_str(authority.text()));
}

}  // namespace tarv::objects
