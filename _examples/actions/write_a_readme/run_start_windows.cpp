#include "run_start.hpp"

#include <windows.h>

namespace readme {

void start_run() noexcept {
  // A drive without its medium, or a file the system cannot find as it opens, would otherwise
  // hold the run on a dialog box that no one at a CI job can answer: the call fails instead.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace readme
