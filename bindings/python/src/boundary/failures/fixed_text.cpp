#include "boundary/failures/fixed_text.hpp"

#include <atomic>
#include <string_view>

#include "boundary/core/outcome.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/once/interpreter_life.hpp"

namespace tarv::boundary {
namespace {

// The texts of the whole library, last defined first. Constant-initialised, so it is empty before
// any constructor runs, whatever the order in which the library's files are initialised.
constinit FixedText* g_texts = nullptr;

InterpreterLife g_texts_life(nullptr, FixedText::forget_all);

}  // namespace

// Runs while the library is loaded, before any of its code can be called.
FixedText::FixedText(std::string_view text) noexcept : text_(text), next_(g_texts) {
  g_texts = this;
}

Outcome<void> FixedText::make_all() {
  for (FixedText* text = g_texts; text != nullptr; text = text->next_) {
    if (text->str()) continue;
    TARV_TRY_LET(Owned str, result_of(PyUnicode_FromStringAndSize(
                                text->text_.data(), static_cast<Py_ssize_t>(text->text_.size()))));
    text->str_.store(str.hand_over(), std::memory_order_release);
  }
  return {};
}

void FixedText::forget_all() noexcept {
  for (FixedText* text = g_texts; text != nullptr; text = text->next_) {
    text->str_.store(nullptr, std::memory_order_relaxed);
  }
}

}  // namespace tarv::boundary
