// Reading one entry of the working directory whole.
#pragma once

#include <optional>

#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

// The whole content of a listed entry, opened by its name and following symbolic links.
// Nothing (std::nullopt) for a named pipe or a device, which is never read and never waited on:
// whether the listing showed it so, a symbolic link names it, or it took the name since the
// listing, the look directly before the open passes over it unopened. Only one that takes the
// name in the instant between that look and the open is opened, without waiting (or, while a
// lease is broken, waiting a second at most), and closed unread.
[[nodiscard]] Result<std::optional<HeapArray<char>>> read_entry(const char* name);

}  // namespace readme
