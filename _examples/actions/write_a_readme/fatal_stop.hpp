// The fatal stop: the one way a failed run ends. It stands beside Error and uses nothing above
// it but the loop that writes to a descriptor, which allocates nothing and cannot fail in a way
// that needs more than its answer.
#pragma once

#include "error.hpp"

namespace readme {

// Writes "panic: ", the Error's text and a line end to standard error, then a blank line and the
// places where the failure was found and where the run was stopped, all in one writev where the
// stream takes it whole, so that readers of a shared pipe never see it torn, and ends the process with exit status 2 at once:
// nothing is flushed and no handler runs.
[[noreturn]] void fatal_stop(const Error& error,
                             SourcePlace stopped = SourcePlace::here()) noexcept;

}  // namespace readme
