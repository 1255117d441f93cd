// Opening one entry of the working directory to read it.
#pragma once

#include "file_descriptor.hpp"
#include "result.hpp"

namespace readme {

// Opens `name` for reading, following symbolic links. The open never waits: it is non-blocking,
// so that a named pipe that took the name an instant before cannot hold it (the open then takes
// the pipe's read end, and the caller sees a pipe in what it opened), and O_NOCTTY keeps a
// terminal from becoming the controlling one. A file under another process's lease (a file
// server's oplock or delegation) refuses such an open while the lease is broken; the open is tried
// again, after ever longer waits, until the holder lets go or the system breaks the lease. An open
// still refused once any lease would have been broken (the system's lease-break time, or 45
// seconds where it gives none, and a margin) fails with that refusal.
[[nodiscard]] Result<FileDescriptor> open_entry(const char* name);

}  // namespace readme
