// Named: one value bound to one name.
#pragma once

#include "boundary/core/ref.hpp"
#include "boundary/lifetime/class_binding.hpp"
#include "engine/runtime.hpp"

namespace tarv::objects {

struct NamedContents {
  engine::Name name;
  boundary::Owned value;

  NamedContents(boundary::Owned&& v, engine::Name&& n) noexcept
      : name(std::move(n)), value(std::move(v)) {}
};

struct NamedClass {
  using Contents = NamedContents;
  static constexpr const char* NAME = "Named";
  static constexpr bool COLLECTED = true;
  static std::span<const PyType_Slot> slots() noexcept;
  // Shows the collector the value, so that a cycle such as a list containing the Named that wraps
  // it can be found. Py_VISIT skips null, returns early on a nonzero result, and needs the
  // parameters to be called visit and arg.
  static int traverse_contents(Contents& contents, visitproc visit, void* arg) {
    Py_VISIT(contents.value.get());
    return 0;
  }
};

using NamedType = boundary::ClassBinding<NamedClass>;

// A new Named over `value` (the object itself) with the given name.
inline boundary::Outcome<boundary::Owned> new_named(boundary::Owned&& value, engine::Name&& name) {
  return NamedType::new_instance(std::move(value), std::move(name));
}

// The same, left for the caller to hand to the collector with `NamedType::track`.
inline boundary::Outcome<boundary::Owned> new_untracked_named(boundary::Owned&& value,
                                                              engine::Name&& name) {
  return NamedType::new_untracked_instance(std::move(value), std::move(name));
}

}  // namespace tarv::objects
