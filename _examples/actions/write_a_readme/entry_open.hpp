// Opening one entry of the working directory to read it.
#pragma once

#include <sys/types.h>

#include <optional>

#include "file_descriptor.hpp"
#include "result.hpp"

namespace readme {

// Named pipes and devices are never read: reading a pipe waits for a writer, and a device may
// never end (/dev/zero) or act on being read.
[[nodiscard]] bool is_pipe_or_device(mode_t mode) noexcept;

// Whether `error` is a refusal for now (EAGAIN, EWOULDBLOCK): an open under a lease being broken,
// or a read of a non-blocking descriptor that the file system will not serve yet.
[[nodiscard]] bool is_refused_for_now(const Error& error) noexcept;

// Opens `name` for reading, following symbolic links, or gives nothing where it leads to a named
// pipe or a device, as a look just before the open says. The open never waits on such a file: it
// is non-blocking, so that a named pipe that took the name after the look cannot hold it (the
// open then takes the pipe's read end, and the caller sees a pipe in what it opened), and
// O_NOCTTY keeps a terminal from becoming the controlling one. A file under another process's
// lease (a file server's oplock or delegation) refuses such an open for now while the lease is
// broken: the entry is looked at again and, still no pipe or device, opened in blocking mode, as
// any reader opens it, which the system holds until the holder lets go or the system's
// lease-break time has passed. That open is interrupted every second, and the entry looked at
// again each time: one that became a pipe or a device in the meantime is passed over, and
// anything else opened again, the system going on with the break it began. A blocking open
// refused again, or failing otherwise, is the run's failure.
[[nodiscard]] Result<std::optional<FileDescriptor>> open_entry(const char* name);

}  // namespace readme
