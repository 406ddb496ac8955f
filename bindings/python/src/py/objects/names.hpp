// Names: a scope that yields one Named per value once and retires them all on exit.
#pragma once

#include <cstddef>
#include <cstdint>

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

  // Scopes made one after another are often dropped one after another, and the allocator hands
  // out blocks of one size next to each other, upwards or downwards. By then their arrays have
  // left the caches, and each release would wait for its own: asking for the two arrays on
  // either side of this one has the next releases find their values there. A prefetch never
  // faults, so memory that is not another array costs nothing but the request. The scope's
  // record, whose count the release changes last, arrives while the values are released.
  ~NamesContents() {
    const std::size_t bytes = values.size() * sizeof(boundary::Owned);
    const std::size_t reach = 2 * bytes;
    // Addresses, not pointers: the neighbours lie outside this array.
    const auto prefetch = [](std::uintptr_t address) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): an address that is only ever prefetched
      __builtin_prefetch(reinterpret_cast<const void*>(address));
    };
    const auto here = reinterpret_cast<std::uintptr_t>(values.begin());
    for (std::size_t offset = 0; offset < reach; offset += 64) {
      prefetch(here - reach + offset);
      prefetch(here + bytes + offset);
    }
    __builtin_prefetch(scope.get());
  }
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
