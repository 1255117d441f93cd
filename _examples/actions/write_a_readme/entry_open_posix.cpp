// Opening one entry of the working directory to read it, on POSIX. Named pipes and devices are
// never read: reading a pipe waits for a writer, and a device may never end (/dev/zero) or act on
// being read. The open never waits on such a file: it is non-blocking, so that a named pipe that
// took the name after the look cannot hold it (the open then takes the pipe's read end, and the
// caller sees a pipe in what it opened), and O_NOCTTY keeps a terminal from becoming the
// controlling one. A file under another process's lease (a file server's oplock or delegation)
// refuses such an open for now while the lease is broken: the entry is looked at again and, still
// no pipe or device, opened in blocking mode, as any reader opens it, which the system holds until
// the holder lets go or the system's lease-break time has passed. That open is interrupted every
// second, and the entry looked at again each time: one that became a pipe or a device in the
// meantime is passed over, and anything else opened again, the system going on with the break it
// began. A blocking open refused again, or failing otherwise, is the run's failure.
#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "system_calls_posix.hpp"

namespace readme {

namespace {

// Whether `name`, followed through any symbolic links, is a named pipe or a device now. A name
// that cannot be followed is left to the open, which reports why.
bool leads_to_pipe_or_device(const char* name) {
  auto looked = path_status(name);
  return looked && looked->kind == FileKind::pipe_or_device;
}

}  // namespace

Result<std::optional<File>> open_entry(const char* name) {
  if (leads_to_pipe_or_device(name)) return std::nullopt;
  auto file = open_file(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (!file && is_refused_for_now(file.error())) {
    // A lease being broken: the blocking open waits for it. A pipe or a device put in the
    // entry's place meanwhile would hold that open for ever, so the entry is looked at again
    // before it and each time a second of waiting interrupts it.
    do {
      if (leads_to_pipe_or_device(name)) return std::nullopt;
      file = open_file_interrupted_every_second(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (!file && file.error().error_number() == EINTR);
  }
  if (!file) return unexpected(file.error());
  return std::optional<File>(std::move(*file));
}

}  // namespace readme
