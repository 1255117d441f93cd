// FileDescriptor: owns an open descriptor and closes it once, on every path.
#pragma once

#include <unistd.h>

#include <utility>

namespace readme {

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close_now();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close_now(); }

  [[nodiscard]] int get() const noexcept { return descriptor_; }
  // Hands the descriptor to a new owner, which closes it from then on.
  [[nodiscard]] int release() noexcept { return std::exchange(descriptor_, -1); }

 private:
  // A failed close is ignored, and an interrupted one is not tried again: after EINTR the
  // descriptor may already be gone, and a second close could hit one that was reused meanwhile.
  void close_now() noexcept {
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
  }

  int descriptor_;
};

}  // namespace readme
