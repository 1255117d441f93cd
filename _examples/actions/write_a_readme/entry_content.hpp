// Reading one entry of the working directory whole.
#pragma once

#include <optional>

#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

// The whole content of the entry `name`, opened by that name and following symbolic links.
// Nothing (std::nullopt) for a named pipe or a device, which are passed over: one may never
// deliver an end, the other may block the open until a writer comes.
[[nodiscard]] Result<std::optional<HeapArray<char>>> read_entry(const char* name);

}  // namespace readme
