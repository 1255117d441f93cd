#include "run_start.hpp"

#include "fatal_stop.hpp"
#include "system_calls.hpp"

namespace readme {

void start_run() noexcept {
  if (auto ignored = ignore_broken_pipe(); !ignored) fatal_stop(ignored.error());
}

}  // namespace readme
