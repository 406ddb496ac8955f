// Texts put together from fixed pieces while compiling: the text signatures, the full type names.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarv::boundary {

// Appends pieces to a text, or only counts them when it has nowhere to write: a writer runs once
// to size the text and once to fill it, so each text is described by one function.
class TextWriter {
 public:
  constexpr TextWriter() noexcept = default;
  constexpr explicit TextWriter(char* out) noexcept : out_(out) {}

  constexpr void append(std::string_view piece) noexcept {
    for (char c : piece) {
      if (out_ != nullptr) out_[length_] = c;
      ++length_;
    }
  }
  [[nodiscard]] constexpr std::size_t length() const noexcept { return length_; }

 private:
  char* out_ = nullptr;
  std::size_t length_ = 0;
};

// The null-terminated text that `write(TextWriter&)` describes, as a constant.
template <auto Write>
constexpr auto make_text() noexcept {
  constexpr std::size_t LENGTH = [] {
    TextWriter counter;
    Write(counter);
    return counter.length();
  }();
  std::array<char, LENGTH + 1> text{};
  TextWriter writer(text.data());
  Write(writer);
  return text;
}

}  // namespace tarv::boundary
