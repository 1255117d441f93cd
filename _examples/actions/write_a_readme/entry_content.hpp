// Reading one entry of the working directory whole.
#pragma once

#include <optional>

#include "directory_listing.hpp"
#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

// The whole content of a listed entry, opened by its name and following symbolic links.
// Nothing (std::nullopt) for a named pipe or a device, which is passed over without being
// opened, whether the listing showed it so, a symbolic link names it, or it took the name since
// the listing.
[[nodiscard]] Result<std::optional<HeapArray<char>>> read_entry(const char* name);

}  // namespace readme
