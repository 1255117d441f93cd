#include "working_directory.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system_calls.hpp"

namespace readme {

namespace {

// Enough for most paths; a longer one grows the buffer instead of failing.
constexpr std::size_t first_path_capacity = 1024;

bool is_absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

}  // namespace

bool names_directory(const Result<struct stat>& status, const struct stat& directory) noexcept {
  return status && status->st_dev == directory.st_dev && status->st_ino == directory.st_ino;
}

Result<HeapArray<char>> find_working_directory() {
  auto here = path_status(".");
  if (!here) return unexpected(here.error());

  HeapArray<char> path;
  // A PWD that cannot be looked at, one longer than the system takes in one call among them, is
  // simply not used.
  if (const char* pwd = std::getenv("PWD");
      is_absolute(pwd) && names_directory(path_status(pwd), *here)) {
    if (!path.append(pwd, std::strlen(pwd))) return unexpected(Error("getwd", ENOMEM));
    return path;
  }
  for (std::size_t capacity = first_path_capacity;; capacity *= 2) {
    if (!path.reserve(capacity)) return unexpected(Error("getwd", ENOMEM));
    auto found = current_directory(path.data(), capacity);
    if (found) {
      path.grow_into_capacity(std::strlen(path.data()));
      return path;
    }
    if (found.error().error_number() != ERANGE) return unexpected(found.error());
  }
}

}  // namespace readme
