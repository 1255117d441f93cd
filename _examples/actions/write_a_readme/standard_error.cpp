#include "standard_error.hpp"

#include <unistd.h>

#include "system_calls.hpp"

namespace readme {

void write_to_standard_error(std::string_view bytes) noexcept {
  // The report goes on whether or not anyone reads it, but a stream that failed once is not
  // tried again: one that takes nothing would otherwise cost its wait for every piece.
  static bool given_up = false;
  if (given_up) return;
  if (!write_all(STDERR_FILENO, bytes, "standard error")) given_up = true;
}

}  // namespace readme
