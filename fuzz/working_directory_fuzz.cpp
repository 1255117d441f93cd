// The path the report ends with, for any PWD: PWD itself, unchanged, where it is absolute and
// names the working directory (the same device and inode, through links, "." and ".." and
// doubled slashes alike); the system's path otherwise. The run takes place in a directory of its
// own, /tmp/readme-action-fuzz-pwd, with a link to itself inside, which the seed corpus names in
// several ways.
//
// The input is the PWD up to its first zero byte. What follows makes up a status for it, as
// though the lookup of an absolute PWD had given it: the working directory's own, its device, its
// inode and a few other fields changed by what the input says (or a failed lookup), since no
// directory at hand shares the working directory's inode on another device. It names the working
// directory where neither its device nor its inode changed, whatever became of the rest.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "system_calls.hpp"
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

// The rule on a PWD's status, for one made up from the working directory's: it names the working
// directory exactly when it was looked at and keeps the device and the inode.
void check_made_up_status(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The changes come first, so that a byte or two of input already moves the device or the inode.
  const auto device_change = input.ConsumeIntegral<std::uint64_t>();
  const auto inode_change = input.ConsumeIntegral<std::uint64_t>();
  const auto kind_change = input.ConsumeIntegral<std::uint32_t>();
  const auto size_change = input.ConsumeIntegral<std::uint64_t>();
  const bool looked_at = !input.ConsumeBool();
  const auto here = readme::path_status(".");
  if (!here) std::abort();
  readme::FileStatus named = *here;
  named.device ^= device_change;
  named.identity ^= inode_change;
  named.kind =
      static_cast<readme::FileKind>((static_cast<std::uint32_t>(named.kind) ^ kind_change) % 4);
  named.size ^= size_change;
  const readme::Result<readme::FileStatus> status =
      looked_at ? readme::Result<readme::FileStatus>(named)
                : readme::unexpected(readme::Error("stat", "/made/up", ENOENT));
  const bool names = looked_at && device_change == 0 && inode_change == 0;
  if (readme::names_directory(status, *here) != names) __builtin_trap();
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
  if (length < size) check_made_up_status(data + length + 1, size - length - 1);
  if (::setenv("PWD", pwd.c_str(), 1) != 0) return 0;
  auto found = readme::find_working_directory();
  if (!found) return 0;
  if (std::string(found->text()) != expected_path(pwd)) __builtin_trap();
  return 0;
}
