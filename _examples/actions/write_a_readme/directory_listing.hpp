// The listing of the working directory: the names of its entries that are not directories, in
// ascending order of their bytes.
#pragma once

#include <cstddef>

#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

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
  [[nodiscard]] bool add(const char* name) noexcept;
  void sort() noexcept;

 private:
  // All names one after the other, each ending in a zero byte, and where each begins: the
  // memory grows with the names alone.
  HeapArray<char> names_;
  HeapArray<std::size_t> starts_;
};

// The listing is complete, and the directory closed, when this returns.
[[nodiscard]] Result<Listing> list_directory();

}  // namespace readme
