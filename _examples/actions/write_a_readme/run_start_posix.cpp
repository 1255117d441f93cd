#include "run_start.hpp"

#include <signal.h>

#include "fatal_stop.hpp"
#include "system_calls_posix.hpp"

namespace readme {

void start_run() noexcept {
  if (auto ignored = ignore_signal(SIGPIPE); !ignored) fatal_stop(ignored.error());
  if (auto ignored = ignore_signal(SIGXFSZ); !ignored) fatal_stop(ignored.error());
}

}  // namespace readme
