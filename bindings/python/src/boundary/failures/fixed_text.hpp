// Messages that never change, made into str objects once, when the module is executed.
#pragma once

#include <atomic>
#include <string_view>

#include "boundary/core/outcome.hpp"
#include "boundary/core/python.hpp"
#include "boundary/core/ref.hpp"

namespace tarv::boundary {

// A message raised as it is, held as a str for the rest of the interpreter's life like the
// exception types, so raising it builds nothing. Every FixedText is a namespace-scope object; each
// one links itself into a list when the library is loaded, and the module's execution step makes
// the str of every one in the list before it publishes anything that can raise them. No text is
// ever made later, on a first raise, so no thread waits for another to make one, and a fork copies
// no text half made.
class FixedText {
 public:
  explicit FixedText(std::string_view text) noexcept;
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;

  // The str, or nothing if the execution step has not made it.
  [[nodiscard]] Borrowed str() const noexcept { return str_.load(std::memory_order_acquire); }

  // Makes the str of every text that has none yet, or fails with the interpreter's error when one
  // cannot be made; those made stay made, and a later execution of the module makes the rest.
  static Outcome<void> make_all();

  // Forgets every str without releasing it (see interpreter_life.hpp).
  static void forget_all() noexcept;

 private:
  std::string_view text_;
  FixedText* next_;
  std::atomic<PyObject*> str_{nullptr};
};

}  // namespace tarv::boundary
