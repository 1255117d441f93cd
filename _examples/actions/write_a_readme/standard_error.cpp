#include "standard_error.hpp"

#include <unistd.h>

#include "system_calls.hpp"

namespace readme {

void write_to_standard_error(std::string_view bytes) noexcept {
  // The report goes on whether or not anyone reads it.
  static_cast<void>(write_all(STDERR_FILENO, bytes, "standard error"));
}

}  // namespace readme
