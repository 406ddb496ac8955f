#include "boundary/fixed_text.hpp"

#include <atomic>
#include <string_view>
#include <utility>

#include "boundary/interpreter.hpp"
#include "boundary/outcome.hpp"
#include "boundary/ref.hpp"

namespace tarv::boundary {
namespace {

// The texts of the whole library, last defined first. Constant-initialised, so it is empty before
// any constructor runs, whatever the order in which the library's files are initialised.
constinit FixedText* g_texts = nullptr;

}  // namespace

// Runs while the library is loaded, before any of its code can be called.
FixedText::FixedText(std::string_view text) noexcept : text_(text), next_(g_texts) {
  g_texts = this;
}

Outcome<void> FixedText::make_all() {
  for (FixedText* text = g_texts; text != nullptr; text = text->next_) {
    if (text->str()) continue;
    Outcome<Owned> str = result_of(PyUnicode_FromStringAndSize(
        text->text_.data(), static_cast<Py_ssize_t>(text->text_.size())));
    if (!str) return std::move(str).error();
    text->str_.store(std::move(str).value().hand_over(), std::memory_order_release);
  }
  return {};
}

}  // namespace tarv::boundary
