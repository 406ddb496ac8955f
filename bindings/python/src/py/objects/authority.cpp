/*
 * Copies an authority's kind text into a new str by pointer and length, so the text needs no
 * terminator and the caller owns the result.
 */
#include "py/objects/authority.hpp"

#include <string_view>

#include "boundary/outcome.hpp"
#include "boundary/raising.hpp"
#include "boundary/ref.hpp"
#include "engine/proofs.hpp"

namespace tarv::objects {

boundary::Owned kind_text(const engine::KindAuthority& authority) {
  std::string_view text = authority.text();
  return boundary::required(boundary::adopt(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
}

}  // namespace tarv::objects
