// The path the report ends with, for any PWD: PWD itself, unchanged, where it is absolute and
// names the working directory (the same device and inode, through links, "." and ".." and
// doubled slashes alike); the system's path otherwise. The run takes place in a directory of its
// own, /tmp/readme-action-fuzz-pwd, with a link to itself inside, which the seed corpus names in
// several ways.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "working_directory.hpp"

namespace {

constexpr const char* directory = "/tmp/readme-action-fuzz-pwd";

// The path the rule gives for `pwd`.
std::string expected_path(const std::string& pwd) {
  struct stat here{};
  struct stat named{};
  if (!pwd.empty() && pwd[0] == '/' && ::stat(".", &here) == 0 &&
      ::stat(pwd.c_str(), &named) == 0 && named.st_dev == here.st_dev &&
      named.st_ino == here.st_ino) {
    return pwd;
  }
  char system_path[PATH_MAX];
  return ::getcwd(system_path, sizeof system_path) != nullptr ? system_path : "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static_cast<void>(::mkdir(directory, 0755));
  if (::chdir(directory) != 0) std::abort();
  static_cast<void>(::symlink(".", "itself"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  std::size_t length = 0;
  while (length < size && bytes[length] != '\0') ++length;
  const std::string pwd(bytes, length);
  if (::setenv("PWD", pwd.c_str(), 1) != 0) return 0;
  auto found = readme::find_working_directory();
  if (!found) return 0;
  if (std::string(found->text()) != expected_path(pwd)) __builtin_trap();
  return 0;
}
