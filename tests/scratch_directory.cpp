/*
 * Gives a test its own temporary directory and deletes the whole tree when the owning object is
 * destroyed. Paths are built by joining a name to that directory, then passed to the free
 * functions that write files, read them back or inspect their mode. The obstacle probes try the
 * real file system and return a reason as text, or an empty string. Failed system calls elsewhere
 * throw std::system_error, while the destructor discards its errors.
 */
#include "scratch_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace readme_test {

namespace {

std::system_error system_failure(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "readme-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so path_ can be taken from it only after
  // success. The directory starts with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw system_failure("mkdtemp " + pattern);
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // Tests take rights away from what they made; give them back so that everything goes.
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Rights are added before the iterator advances, because advancing is what opens the
    // directory. is_directory follows links, so without the symlink check the target's mode would
    // change, even outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void ScratchDirectory::open_to_others() const {
  if (::chmod(path_.c_str(), 0755) != 0) throw system_failure("chmod " + path_);
}

std::string name_obstacle(const ScratchDirectory& directory, const std::string& name) {
  const std::string path = directory / name;
  // O_EXCL makes an existing file count as an obstacle too, so the name must be unused.
  const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (made < 0) {
    return "the file system here refuses the name \"" + name + "\": " + std::strerror(errno);
  }
  ::close(made);
  ::unlink(path.c_str());
  return {};
}

std::string case_obstacle(const ScratchDirectory& directory) {
  write_file(directory / "case-probe", "");
  const bool folded = ::access((directory / "CASE-PROBE").c_str(), F_OK) == 0;
  ::unlink((directory / "case-probe").c_str());
  if (folded) return "the file system here does not tell names apart by case alone";
  return {};
}

std::string path_length_obstacle(const ScratchDirectory& directory, std::size_t length) {
  errno = 0;
  const long longest = ::pathconf(directory.path().c_str(), _PC_PATH_MAX);
  // -1 without errno: no limit.
  if (longest < 0 && errno != 0) return std::string("pathconf: ") + std::strerror(errno);
  // PATH_MAX includes the terminating null: with a limit of 1024, a length of 1023 passes and 1024
  // is refused.
  if (longest >= 0 && static_cast<std::size_t>(longest) <= length) {
    return "PATH_MAX here is " + std::to_string(longest) + ", too small for a path of " +
           std::to_string(length) + " bytes";
  }
  return {};
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (descriptor < 0) throw system_failure("open " + path);
  // A write may take only part: if 4 of 10 bytes go out, the next round sends the remaining 6.
  // Empty content skips the loop but still leaves an empty file.
  while (!content.empty()) {
    const ssize_t count = ::write(descriptor, content.data(), content.size());
    if (count <= 0) {
      ::close(descriptor);
      throw system_failure("write " + path);
    }
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  // The umask filters the mode given to open, and an existing file keeps its old one; fchmod sets
  // it exactly.
  if (::fchmod(descriptor, mode) != 0 || ::close(descriptor) != 0) {
    throw system_failure("fchmod " + path);
  }
}

std::string read_file(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw system_failure("open " + path);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0) {
      ::close(descriptor);
      throw system_failure("read " + path);
    }
    if (count == 0) break;
    content.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return content;
}

mode_t permission_bits(const std::string& path) {
  struct stat status{};
  // lstat reports on a symlink itself, not its target. The mask drops the file type, so 0100644
  // becomes 0644, but keeps the set-id and sticky bits.
  if (::lstat(path.c_str(), &status) != 0) throw system_failure("lstat " + path);
  return status.st_mode & 07777;
}

}  // namespace readme_test
