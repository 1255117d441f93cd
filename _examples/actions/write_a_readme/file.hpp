// File: an open file of the system, owned and closed once, on every path. It holds the number the
// system gave for it: a descriptor on POSIX, a handle on Windows.
#pragma once

#include <cstdint>
#include <utility>

namespace readme {

class File {
 public:
  using Native = std::intptr_t;
  // No descriptor is negative, and Windows's INVALID_HANDLE_VALUE is this value too.
  static constexpr Native none = -1;

  explicit File(Native native) noexcept : native_(native) {}
  File(File&& other) noexcept : native_(std::exchange(other.native_, none)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close_now();
      native_ = std::exchange(other.native_, none);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close_now(); }

  [[nodiscard]] Native get() const noexcept { return native_; }
  // Hands the file to a new owner, which closes it from then on.
  [[nodiscard]] Native release() noexcept { return std::exchange(native_, none); }

 private:
  void close_now() noexcept {
    if (native_ != none) close_quietly(std::exchange(native_, none));
  }
  // Closes `native`, ignoring a failure; defined by each system's layer. An interrupted close is
  // not tried again: the file may already be gone, and a second close could hit a reused one.
  static void close_quietly(Native native) noexcept;

  Native native_;
};

}  // namespace readme
