// Standard error: the only stream the programs write to.
#pragma once

#include <string_view>

namespace readme {

// One unbuffered write of `bytes` to standard error. A closed stream or a pipe without a reader
// loses the bytes; nothing else changes.
void write_to_standard_error(std::string_view bytes) noexcept;

}  // namespace readme
