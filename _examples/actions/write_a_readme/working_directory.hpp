// Finding the working directory's path.
#pragma once

#include <sys/stat.h>

#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

// PWD, unchanged, when it is absolute and names this very directory (same device and inode);
// otherwise the path the system gives.
[[nodiscard]] Result<HeapArray<char>> find_working_directory();

// Whether an absolute PWD's status, as looking it up gave it, is that of the directory whose
// status is `directory`: the same device and the same inode. One that could not be looked at
// names nothing.
[[nodiscard]] bool names_directory(const Result<struct stat>& status,
                                   const struct stat& directory) noexcept;

}  // namespace readme
