// Names: a scope that yields one Named per value once and retires them all on exit.
#pragma once

#include "boundary/core/ref.hpp"
#include "boundary/lifetime/class_binding.hpp"
#include "engine/fixed_array.hpp"
#include "engine/runtime.hpp"
#include "engine/thread_policy.hpp"

namespace tarv::objects {

struct NamesContents {
  engine::ScopeRef scope;
  engine::FixedArray<boundary::Owned> values;
  // Goes from false to true once, in __enter__. The interpreter lock orders every entry, so the
  // build's policy tests and sets it with a plain load and store (see thread_policy.hpp).
  engine::OneWayFlag entered;

  NamesContents(engine::ScopeRef&& s, engine::FixedArray<boundary::Owned>&& v) noexcept
      : scope(std::move(s)), values(std::move(v)) {}
};

struct NamesClass {
  using Contents = NamesContents;
  static constexpr const char* NAME = "Names";
  static constexpr bool COLLECTED = true;
  static std::span<const PyType_Slot> slots() noexcept;
  static int traverse_contents(Contents& contents, visitproc visit, void* arg) {
    for (const boundary::Owned& value : contents.values) Py_VISIT(value.get());
    return 0;
  }
};

using NamesType = boundary::ClassBinding<NamesClass>;

}  // namespace tarv::objects
