// What both programs do before their first step.
#pragma once

namespace readme {

// Lets standard error be a pipe without a reader; a failure here is the fatal stop.
void start_run() noexcept;

}  // namespace readme
