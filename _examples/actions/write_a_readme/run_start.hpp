// What both programs do before their first step.
#pragma once

namespace readme {

// Lets standard error be a pipe without a reader, and lets a write past the file-size limit fail
// as a write instead of killing the process; a failure here is the fatal stop.
void start_run() noexcept;

}  // namespace readme
