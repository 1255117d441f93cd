#include "standard_error.hpp"

#include <unistd.h>

#include "system_calls.hpp"

namespace readme {

namespace {

// A pipe holds 64 KiB unless asked for more; a larger one moves a large piece several times
// faster. An unprivileged process may ask for up to 1 MiB.
constexpr std::size_t wide_pipe = std::size_t{1} << 20;

}  // namespace

void write_to_standard_error(std::string_view bytes) noexcept {
  // The report goes on whether or not anyone reads it, but a stream that failed once is not
  // tried again: one that takes nothing would otherwise cost its wait for every piece.
  static bool given_up = false;
  if (given_up) return;
  static bool widened = false;
  if (bytes.size() >= wide_pipe && !widened) {
    widen_pipe(STDERR_FILENO, wide_pipe);
    widened = true;
  }
  if (!write_all(STDERR_FILENO, bytes, "standard error")) given_up = true;
}

}  // namespace readme
