// Messages that never change, made into str objects once, when the module is executed.
#pragma once

#include <atomic>
#include <string_view>

#include "boundary/core/outcome.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"
#include "boundary/once/interpreter_life.hpp"

namespace tarv::boundary {

// A message raised as it is, held as a str for the rest of the interpreter's life like the
// exception types, so raising it builds nothing. Every FixedText is a namespace-scope object, a
// part of the interpreter's life (interpreter_life.hpp), and the module's execution step makes the
// str of every one before it publishes anything that can raise them. No text is
// ever made later, on a first raise, so no thread waits for another to make one, and a fork copies
// no text half made.
class FixedText final : public InterpreterLife {
 public:
  explicit FixedText(std::string_view text) noexcept : text_(text) {}

  // The str, or nothing if the execution step has not made it.
  [[nodiscard]] Borrowed str() const noexcept { return str_.load(std::memory_order_acquire); }

 private:
  // Makes the str unless it is made, or fails with the interpreter's error.
  Outcome<void> make() override;
  // Forgets the str without releasing it.
  void forget() noexcept override { str_.store(nullptr, std::memory_order_relaxed); }

  std::string_view text_;
  std::atomic<PyObject*> str_{nullptr};
};

}  // namespace tarv::boundary
