/*
 * Makes a fixed message's str once; a repeated call keeps the first.
 */
#include "boundary/failures/fixed_text.hpp"

#include <atomic>
#include <string_view>

#include "boundary/core/outcome.hpp"
#include "boundary/core/ref.hpp"

namespace tarv::boundary {

Outcome<void> FixedText::make() {
  if (str()) return {};
  TARV_TRY_LET(Owned made, result_of(PyUnicode_FromStringAndSize(
                               text_.data(), static_cast<Py_ssize_t>(text_.size()))));
  // Pairs with the acquire load in str(), so readers see a finished object.
  str_.store(made.hand_over(), std::memory_order_release);
  return {};
}

}  // namespace tarv::boundary
