#include "py/objects/generic_alias.hpp"

#include "boundary/core/outcome.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/door/interpreter.hpp"
#include "boundary/failures/raising.hpp"

namespace tarv::objects {

using boundary::Borrowed;
using boundary::Outcome;
using boundary::Owned;

Outcome<Owned> generic_alias(Borrowed cls, Borrowed item) {
  TARV_TRY_LET(Owned module, boundary::import_module("types"));
  TARV_TRY_LET(Owned alias, boundary::get_attribute(module.borrowed(), "GenericAlias"));
  TARV_TRY_LET(Owned arguments, boundary::or_internal_failure(boundary::new_pair(cls, item)));
  // The arguments, the alias type and the module go, in that order, once the result is made.
  return boundary::call(alias.borrowed(), arguments.borrowed());
}

}  // namespace tarv::objects
