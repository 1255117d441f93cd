// What both programs do before their first step.
#pragma once

namespace readme {

// Keeps the system from ending or holding the run for what a step meets: on POSIX, it lets
// standard error be a pipe without a reader, and a write past the file-size limit fail as a write
// instead of killing the process; on Windows, it keeps the system from asking the user about a
// drive without its medium. A failure here is the fatal stop.
void start_run() noexcept;

}  // namespace readme
