// The listing of the working directory: the names of the entries whose content the report shows,
// in ascending order of their bytes.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>

#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

// What the listing makes of an entry, by its own type: a symbolic link is not followed here.
enum class EntryKind : char {
  passed_over,  // inode 0, a directory (".", ".." too), a named pipe, a device, or gone since
                // listed
  file,         // a regular file, a socket or a symbolic link: listed, and looked at (through
                // the link) directly before it is opened and read; a socket fails at the open
};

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
  void sort() noexcept;

 private:
  // Each name and a zero byte, one after the other, and where each name begins: the memory
  // grows with the names alone.
  HeapArray<char> names_;
  HeapArray<std::size_t> starts_;
};

// Named pipes and devices are never opened: opening a pipe releases a writer waiting in its own
// open, and opening a device may act on it (rewind a tape, arm a watchdog).
[[nodiscard]] bool is_never_opened(mode_t mode) noexcept;

// The kind of an entry of the working directory. Its type comes from the entry itself where the
// system gives one; otherwise from lstat("./NAME").
[[nodiscard]] Result<EntryKind> entry_kind(const dirent& entry);

// The listing is complete, and the directory closed, when this returns.
[[nodiscard]] Result<Listing> list_directory();

}  // namespace readme
