// HeapArray: a growable array of plain values on the heap. Growth reports a failed allocation
// instead of throwing, and new room is left uninitialised, so a large buffer costs no zero-fill.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace readme {

template <class T>
  requires std::is_trivially_copyable_v<T>
class HeapArray {
 public:
  HeapArray() = default;
  HeapArray(HeapArray&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  HeapArray& operator=(HeapArray&& other) noexcept {
    if (this != &other) {
      std::free(items_);
      items_ = std::exchange(other.items_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  ~HeapArray() { std::free(items_); }

  // Makes room for at least `capacity` items; false when the memory cannot be had.
  [[nodiscard]] bool reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
    void* grown = std::realloc(items_, capacity * sizeof(T));
    if (grown == nullptr) return false;
    items_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Makes room for `count` more items, at least doubling so that appends stay linear.
  [[nodiscard]] bool reserve_more(std::size_t count) noexcept {
    if (count <= capacity_ - size_) return true;
    if (count > std::numeric_limits<std::size_t>::max() - size_) return false;
    const std::size_t needed = size_ + count;
    const std::size_t doubled =
        capacity_ > std::numeric_limits<std::size_t>::max() / 2 ? needed : 2 * capacity_;
    return reserve(needed > doubled ? needed : doubled);
  }

  [[nodiscard]] bool append(const T* items, std::size_t count) noexcept {
    if (!reserve_more(count)) return false;
    for (std::size_t i = 0; i < count; ++i) items_[size_ + i] = items[i];
    size_ += count;
    return true;
  }

  // Empties the array, keeping its room.
  void clear() noexcept { size_ = 0; }

  // Counts as filled what the caller wrote into the reserved room.
  void grow_into_capacity(std::size_t count) noexcept { size_ += count; }

  [[nodiscard]] T* data() noexcept { return items_; }
  [[nodiscard]] const T* data() const noexcept { return items_; }
  [[nodiscard]] T* begin() noexcept { return items_; }
  [[nodiscard]] T* end() noexcept { return items_ + size_; }
  [[nodiscard]] const T* begin() const noexcept { return items_; }
  [[nodiscard]] const T* end() const noexcept { return items_ + size_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::string_view text() const noexcept
    requires std::same_as<T, char>
  {
    return {items_, size_};
  }
  [[nodiscard]] std::size_t spare() const noexcept { return capacity_ - size_; }
  [[nodiscard]] T* spare_begin() noexcept { return items_ + size_; }

 private:
  T* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace readme
