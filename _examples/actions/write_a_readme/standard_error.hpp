// Standard error: the only stream the programs write to.
#pragma once

#include <string_view>

namespace readme {

// One unbuffered write of `bytes` to standard error. A stream that fails a write (closed, a pipe
// without a reader, one that takes nothing for about a second) loses the rest of these bytes and
// every later piece, which is then skipped at once; nothing else changes. The fatal stop still
// tries its own message.
void write_to_standard_error(std::string_view bytes) noexcept;

}  // namespace readme
