// Finding the working directory's path.
#pragma once

#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

// PWD, unchanged, when it is absolute and names this very directory (same device and inode);
// otherwise the path the system gives.
[[nodiscard]] Result<HeapArray<char>> find_working_directory();

}  // namespace readme
