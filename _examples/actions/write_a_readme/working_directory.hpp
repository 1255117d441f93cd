// Finding the working directory's path.
#pragma once

#include "heap_array.hpp"
#include "result.hpp"
#include "system_calls.hpp"

namespace readme {

// PWD, unchanged, when it is absolute (it begins with "/") and names this very directory (the
// same device and inode, or on Windows the same volume and file index); otherwise the path the
// system gives.
[[nodiscard]] Result<HeapArray<char>> find_working_directory();

// Whether an absolute PWD's status, as looking it up gave it, is that of the directory whose
// status is `directory`: the same device and the same identity. One that could not be looked at
// names nothing.
[[nodiscard]] bool names_directory(const Result<FileStatus>& status,
                                   const FileStatus& directory) noexcept;

}  // namespace readme
