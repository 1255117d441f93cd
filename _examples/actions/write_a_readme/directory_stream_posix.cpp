#include "directory_stream_posix.hpp"

#include <cerrno>
#include <utility>

namespace readme {

Result<DirectoryStream> DirectoryStream::over(File directory, std::string_view path,
                                              SourcePlace where) {
  for (;;) {
    if (DIR* stream = ::fdopendir(static_cast<int>(directory.get())); stream != nullptr) {
      static_cast<void>(directory.release());
      return DirectoryStream(stream);
    }
    if (errno != EINTR) return unexpected(Error("fdopendir", path, errno, where));
  }
}

DirectoryStream::DirectoryStream(DirectoryStream&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

DirectoryStream::~DirectoryStream() {
  // Closes the descriptor too; a failure is ignored and never retried.
  if (stream_ != nullptr) ::closedir(stream_);
}

Result<const dirent*> DirectoryStream::next(std::string_view path, SourcePlace where) {
  for (;;) {
    // readdir tells the end from a failure only through errno.
    errno = 0;
    if (const dirent* entry = ::readdir(stream_); entry != nullptr) return entry;
    if (errno == 0) return nullptr;
    if (errno != EINTR) return unexpected(Error("readdir", path, errno, where));
  }
}

}  // namespace readme
