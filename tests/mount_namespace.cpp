/*
 * Mounts a small tmpfs over a directory inside a mount namespace of the calling process, and finds
 * out in a child that is then thrown away whether this works here. The read-only mount builds on
 * the writable one: enter the namespace, mount, write README.md, then remount read-only. Failures
 * come back as errno values. Off Linux both mounts answer ENOSYS and the obstacle is a fixed text.
 */
#include "mount_namespace.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "program_run.hpp"
#include "scratch_directory.hpp"

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace readme_test {

#ifdef __linux__

namespace {

// A mount namespace of the process's own, whose mounts no other process sees.
int enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return errno;
  // A new namespace copies its parent's mounts, and those that are shared still propagate; without
  // making the whole tree private, the tmpfs would show up outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  return 0;
}

}  // namespace

int mount_private_tmpfs(const std::string& directory) {
  if (const int failure = enter_private_mount_namespace(); failure != 0) return failure;
  if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) return errno;
  return 0;
}

int mount_read_only_tmpfs(const std::string& directory, const std::string& readme_content) {
  if (const int failure = mount_private_tmpfs(directory); failure != 0) return failure;
  if (!readme_content.empty()) {
    const std::string readme = directory + "/README.md";
    const int descriptor = ::open(readme.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (descriptor < 0) return errno;
    const auto written = ::write(descriptor, readme_content.data(), readme_content.size());
    ::close(descriptor);
    if (written != static_cast<ssize_t>(readme_content.size())) return EIO;
  }
  // The file had to be written and closed first: a read-only remount fails with EBUSY while a
  // descriptor is open for writing.
  if (::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return errno;
  }
  return 0;
}

std::string read_only_mount_obstacle() {
  if (::geteuid() != 0) return "mounting a file system needs root";
  ScratchDirectory probe;
  const auto mounted =
      holds_in_child([&probe] { return mount_read_only_tmpfs(probe.path(), "") == 0; });
  if (!mounted) return "could not start a probe";
  if (!*mounted) return "no private mount namespace with a tmpfs can be made here";
  return {};
}

#else

int mount_private_tmpfs(const std::string&) {
  return ENOSYS;
}

int mount_read_only_tmpfs(const std::string&, const std::string&) {
  return ENOSYS;
}

std::string read_only_mount_obstacle() {
  return "private mount namespaces are Linux's";
}

#endif

}  // namespace readme_test
