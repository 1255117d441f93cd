#include "entry_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "system_calls.hpp"

namespace readme {

bool is_pipe_or_device(mode_t mode) noexcept {
  return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

bool is_refused_for_now(const Error& error) noexcept {
  return error.error_number() == EAGAIN || error.error_number() == EWOULDBLOCK;
}

namespace {

// Whether `name`, followed through any symbolic links, is a named pipe or a device now. A name
// that cannot be followed is left to the open, which reports why.
bool leads_to_pipe_or_device(const char* name) {
  auto looked = path_status(name);
  return looked && is_pipe_or_device(looked->st_mode);
}

}  // namespace

Result<std::optional<FileDescriptor>> open_entry(const char* name) {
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
  return std::optional<FileDescriptor>(std::move(*file));
}

}  // namespace readme
