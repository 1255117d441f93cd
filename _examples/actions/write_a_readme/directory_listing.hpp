// The listing of the working directory: the names of its entries that are not directories, in
// ascending order of their bytes.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>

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
  [[nodiscard]] bool add(const char* name) noexcept;
  // False when the memory cannot be had.
  [[nodiscard]] bool sort() noexcept;

 private:
  // Each name and a zero byte, one after the other, and where each name begins: the memory
  // grows with the names alone.
  HeapArray<char> names_;
  HeapArray<std::size_t> starts_;
};

// Whether an entry of the open directory `directory` is listed: anything but a directory ("." and
// ".." too), by the entry's own type, so a symbolic link is listed whatever it leads to. An entry
// with inode 0, or one removed since the directory was read, is not. The type comes from the
// entry itself where the system gives one of the seven kinds of file; otherwise from the status
// of the name in `directory`, without following a link, whose failure reads "lstat ./NAME".
[[nodiscard]] Result<bool> is_listed(const dirent& entry, int directory);

// The listing is complete, and the directory closed, when this returns.
[[nodiscard]] Result<Listing> list_directory();

}  // namespace readme
