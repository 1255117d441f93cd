#include "working_directory.hpp"

#include <cstring>

#include "system_calls.hpp"

namespace readme {

namespace {

bool is_absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

}  // namespace

bool names_directory(const Result<FileStatus>& status, const FileStatus& directory) noexcept {
  return status && status->device == directory.device && status->identity == directory.identity;
}

Result<HeapArray<char>> find_working_directory() {
  auto here = path_status(".");
  if (!here) return unexpected(here.error());

  auto pwd = environment_value("PWD");
  if (!pwd) return unexpected(pwd.error());
  // A PWD that cannot be looked at, one longer than the system takes in one call among them, is
  // simply not used.
  if (is_absolute(*pwd) && names_directory(path_status(*pwd), *here)) {
    HeapArray<char> path;
    if (!path.append(*pwd, std::strlen(*pwd))) return unexpected(Error("getwd", no_memory));
    return path;
  }
  return current_directory();
}

}  // namespace readme
