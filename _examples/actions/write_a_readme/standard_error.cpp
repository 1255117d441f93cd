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
  static bool widened = false;
  if (bytes.size() >= wide_pipe && !widened) {
    widen_pipe(STDERR_FILENO, wide_pipe);
    widened = true;
  }
  // The report goes on whether or not anyone reads it.
  static_cast<void>(write_all(STDERR_FILENO, bytes, "standard error"));
}

}  // namespace readme
