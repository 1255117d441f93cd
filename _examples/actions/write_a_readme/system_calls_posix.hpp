// The POSIX system calls beneath the system layer, each wrapped once: it returns its value or an
// Error naming the operation and the path, and it is tried again when a signal interrupts it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "file.hpp"
#include "result.hpp"
#include "system_calls.hpp"

namespace readme {

// The descriptor a File holds on POSIX.
[[nodiscard]] inline int descriptor_of(const File& file) noexcept {
  return static_cast<int>(file.get());
}

[[nodiscard]] Result<File> open_file(const char* path, int flags, mode_t mode = 0,
                                     SourcePlace where = SourcePlace::here());

// Opens `path` for reading as open_file does, but for an open that may wait: a timer's signal
// interrupts the wait about once a second (its handler does nothing, and does not restart the
// call), and the open then fails with EINTR, for the caller to look at what it waits on. An
// interruption never restarts what the system waits for itself (a lease's break). The guard holds
// whatever the program was started with: a SIGALRM ignored gets the handler, and one blocked is
// let through for the open and blocked again after it.
[[nodiscard]] Result<File> open_file_interrupted_every_second(
    const char* path, int flags, SourcePlace where = SourcePlace::here());

// Writes every byte of `pieces`, in one writev where the descriptor takes them all: a write cut
// short is continued with the rest, an interrupted one is tried again, and a stream that refuses
// bytes for now (EAGAIN: a descriptor that whoever opened it left in non-blocking mode) is waited
// for as a blocking one would be. A stream that the system calls writable but that refuses every
// byte, time after time (an eventfd, say), counts as taking nothing after about a second of that,
// and fails with EAGAIN; one that takes nothing of a piece fails with EIO. The pieces are used up
// as they go out. It allocates nothing, so the fatal stop sends its message with it too.
[[nodiscard]] Result<void> write_all(int descriptor, std::span<Piece> pieces, std::string_view path,
                                     SourcePlace where = SourcePlace::here()) noexcept;
// The same for `bytes` alone.
[[nodiscard]] Result<void> write_all(int descriptor, std::string_view bytes, std::string_view path,
                                     SourcePlace where = SourcePlace::here()) noexcept;

// Status of `name` in the open directory `directory` itself, a symbolic link included; a failure
// names the operation "lstat" and `path`.
[[nodiscard]] Result<struct stat> link_stat_at(int directory, const char* name,
                                               std::string_view path,
                                               SourcePlace where = SourcePlace::here());

// Puts `descriptor` in blocking mode.
[[nodiscard]] Result<void> clear_non_blocking(int descriptor, std::string_view path,
                                              SourcePlace where = SourcePlace::here());

// A duplicate that is closed on exec.
[[nodiscard]] Result<File> duplicate_descriptor(int descriptor, std::string_view path,
                                                SourcePlace where = SourcePlace::here());

// The current directory's path into `buffer`; ERANGE when it does not fit.
[[nodiscard]] Result<void> current_directory(char* buffer, std::size_t size,
                                             SourcePlace where = SourcePlace::here());

// Makes `signal` ignored, so that what it would have ended the process for fails as a call
// instead: a write to a pipe without a reader (SIGPIPE), past the file-size limit (SIGXFSZ).
[[nodiscard]] Result<void> ignore_signal(int signal, SourcePlace where = SourcePlace::here());

// Whether `error` is a refusal for now (EAGAIN, EWOULDBLOCK): an open under a lease being broken,
// or a read of a non-blocking descriptor that the file system will not serve yet.
[[nodiscard]] bool is_refused_for_now(const Error& error) noexcept;

// The status as the system layer gives it.
[[nodiscard]] inline FileStatus status_of(const struct stat& status) noexcept {
  FileKind kind = FileKind::other;
  if (S_ISREG(status.st_mode)) kind = FileKind::regular;
  if (S_ISDIR(status.st_mode)) kind = FileKind::directory;
  if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    kind = FileKind::pipe_or_device;
  }
  return {kind, status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0,
          static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace readme
