#include "working_directory.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "system_calls.hpp"

namespace readme {

namespace {

// Enough for most paths; a longer one grows the buffer instead of failing.
constexpr std::size_t first_path_capacity = 1024;

// The status of the absolute `path`, even where it is longer than the system takes in one call
// (it refuses the whole of such a path with ENAMETOOLONG, and only glibc's getcwd then finds the
// directory's path by itself): then the path is followed one name at a time from the root, each
// directory on the way opened only to look the next name up in it, symbolic links followed as
// the whole path would follow them.
Result<struct stat> absolute_path_status(const char* path) {
  auto whole = path_status(path);
  if (whole || whole.error().error_number() != ENAMETOOLONG) return whole;
  auto at = open_directory_at(AT_FDCWD, "/");
  if (!at) return unexpected(at.error());
  for (const char* rest = path; *rest != '\0';) {
    const std::size_t length = std::strcspn(rest, "/");
    if (length > longest_name) return unexpected(Error("stat", path, ENAMETOOLONG));
    if (length > 0) {
      char name[longest_name + 1];
      std::memcpy(name, rest, length);
      name[length] = '\0';
      auto next = open_directory_at(at->get(), name);
      if (!next) return unexpected(next.error());
      at = std::move(next);
    }
    rest += length;
    if (*rest == '/') ++rest;
  }
  return descriptor_status(at->get(), path);
}

bool names_directory(const char* path, const struct stat& directory) {
  if (path == nullptr || path[0] != '/') return false;
  // A PWD that cannot be looked at is simply not used.
  auto status = absolute_path_status(path);
  return status && status->st_dev == directory.st_dev && status->st_ino == directory.st_ino;
}

}  // namespace

Result<HeapArray<char>> find_working_directory() {
  auto here = path_status(".");
  if (!here) return unexpected(here.error());

  HeapArray<char> path;
  if (const char* pwd = std::getenv("PWD"); names_directory(pwd, *here)) {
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
