// The listing of the working directory: the names of its entries that are not directories, in
// ascending order of their bytes.
#pragma once

#include <dirent.h>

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

// Whether an entry of the working directory belongs in the listing: not ".", "..", an entry of
// inode 0, a directory, or an entry that vanished since it was listed. Its type comes from the
// entry itself where the system gives one, without following symbolic links; otherwise from
// lstat("./NAME").
[[nodiscard]] Result<bool> is_listed(const dirent& entry);

// The listing is complete, and the directory closed, when this returns.
[[nodiscard]] Result<Listing> list_directory();

}  // namespace readme
