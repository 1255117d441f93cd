// The listing of the working directory: the names of its entries that are not directories, in
// ascending order of their bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

// The names of the listed entries, in order.
class Listing {
 public:
  class Iterator {
   public:
    Iterator(const Listing& listing, const std::size_t* start) : listing_(&listing), at_(start) {}
    const char* operator*() const { return listing_->names_.data() + *at_; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const Listing* listing_;
    const std::size_t* at_;
  };

  [[nodiscard]] Iterator begin() const { return {*this, starts_.begin()}; }
  [[nodiscard]] Iterator end() const { return {*this, starts_.end()}; }

  // False when the memory cannot be had.
  [[nodiscard]] bool add(std::string_view name) noexcept;
  // False when the memory cannot be had.
  [[nodiscard]] bool sort() noexcept;

 private:
  // Each name and a zero byte, one after the other, and where each name begins: the memory
  // grows with the names alone.
  HeapArray<char> names_;
  HeapArray<std::size_t> starts_;
};

// The listing is complete, and the directory closed, when this returns.
[[nodiscard]] Result<Listing> list_directory();

}  // namespace readme
