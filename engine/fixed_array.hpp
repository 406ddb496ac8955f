// An owning array whose length is fixed when it is made.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "engine/alloc.hpp"
#include "engine/expected.hpp"
#include "engine/fault.hpp"

namespace tarv::engine {

// Elements are built in place one by one with `push`, up to the capacity given at creation, and
// destroyed first to last before the storage goes back to the allocator. A length of zero takes
// no storage.
template <class T>
class FixedArray {
 public:
  FixedArray() noexcept = default;

  // Reserves room for exactly `capacity` elements, or fails with NoMemory.
  static Expected<FixedArray, FaultCode> with_capacity(std::size_t capacity) noexcept {
    FixedArray array;
    if (capacity != 0) {
      array.data_ = static_cast<T*>(allocate(capacity * sizeof(T)));
      if (array.data_ == nullptr) return FaultCode::NoMemory;
    }
    return array;
  }

  FixedArray(FixedArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  // An array is filled once and kept until it is reset or dropped; nothing reassigns one.
  FixedArray& operator=(FixedArray&&) = delete;
  ~FixedArray() { reset(); }

  // Appends within the reserved capacity; the caller keeps count.
  template <class... Args>
  void push(Args&&... args) noexcept(std::is_nothrow_constructible_v<T, Args...>) {
    ::new (data_ + size_) T(std::forward<Args>(args)...);
    ++size_;
  }

  // Appends `count` elements within the reserved capacity, the i-th made in place by `make(i)`,
  // and counts them once at the end. Only for elements whose making cannot fail, so the count
  // never lags behind what was built; the loop keeps its place in a register, where `push`
  // writes the count back to the array on every element.
  template <class Make>
  void append(std::size_t count, Make&& make) noexcept {
    static_assert(noexcept(make(std::size_t{})));
    T* out = data_ + size_;
    for (std::size_t i = 0; i < count; ++i) ::new (out + i) T(make(i));
    size_ += count;
  }

  // Destroys the elements first to last, then gives the storage back.
  void reset() noexcept {
    T* data = std::exchange(data_, nullptr);
    std::size_t size = std::exchange(size_, 0);
    struct StorageRelease {
      T* data;
      std::size_t size;
      ~StorageRelease() {
        if (data != nullptr) deallocate(data, size * sizeof(T));
      }
    } storage{data, size};
    for (std::size_t i = 0; i < size; ++i) data[i].~T();
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  [[nodiscard]] const T* begin() const noexcept { return data_; }
  [[nodiscard]] const T* end() const noexcept { return data_ + size_; }
  std::span<T> span() noexcept { return {data_, size_}; }
  [[nodiscard]] std::span<const T> span() const noexcept { return {data_, size_}; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tarv::engine
