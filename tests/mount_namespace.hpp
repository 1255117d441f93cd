// A read-only file system where the program runs: a small tmpfs mounted over its directory in a
// private mount namespace of the child, so that nothing outside the test sees it.
#pragma once

#include <string>

namespace readme_test {

// Mounts a fresh, writable tmpfs on `directory` in a private mount namespace. Returns 0 or an
// error number; meant for RunOptions::prepare_child.
int mount_private_tmpfs(const std::string& directory);

// Mounts a read-only tmpfs on `directory`, holding README.md with `readme_content` unless that
// is empty. Returns 0 or an error number; meant for RunOptions::prepare_child.
int mount_read_only_tmpfs(const std::string& directory, const std::string& readme_content);

// Why a read-only tmpfs cannot be mounted here, or empty when it can.
std::string read_only_mount_obstacle();

}  // namespace readme_test
