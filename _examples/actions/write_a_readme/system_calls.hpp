// The system calls the programs make, each wrapped once: it returns its value or an Error naming
// the operation and the path, and it is tried again when a signal interrupts it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "file_descriptor.hpp"
#include "result.hpp"

namespace readme {

[[nodiscard]] Result<FileDescriptor> open_file(const char* path, int flags, mode_t mode = 0,
                                               SourcePlace where = SourcePlace::here());

// One read of at most `size` bytes; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(int descriptor, char* buffer, std::size_t size,
                                            std::string_view path,
                                            SourcePlace where = SourcePlace::here());

// Writes all of `bytes`, continuing a short write with the rest, and waiting for a stream that
// refuses bytes for now (RefusalWait): EAGAIN only for one that took nothing for the whole wait.
[[nodiscard]] Result<void> write_all(int descriptor, std::string_view bytes, std::string_view path,
                                     SourcePlace where = SourcePlace::here());

[[nodiscard]] Result<struct stat> descriptor_status(int descriptor, std::string_view path,
                                                    SourcePlace where = SourcePlace::here());
// Status of a path, following symbolic links.
[[nodiscard]] Result<struct stat> path_status(const char* path,
                                              SourcePlace where = SourcePlace::here());
// Status of `name` in the open directory `directory` itself, a symbolic link included; a failure
// names the operation "lstat" and `path`.
[[nodiscard]] Result<struct stat> link_status_at(int directory, const char* name,
                                                 std::string_view path,
                                                 SourcePlace where = SourcePlace::here());

// Puts `descriptor` in blocking mode.
[[nodiscard]] Result<void> clear_non_blocking(int descriptor, std::string_view path,
                                              SourcePlace where = SourcePlace::here());

// A duplicate that is closed on exec.
[[nodiscard]] Result<FileDescriptor> duplicate_descriptor(int descriptor, std::string_view path,
                                                          SourcePlace where = SourcePlace::here());

// The current directory's path into `buffer`; ERANGE when it does not fit.
[[nodiscard]] Result<void> current_directory(char* buffer, std::size_t size,
                                             SourcePlace where = SourcePlace::here());

// Sleeps for `nanoseconds` (below a second), the whole time even when a signal interrupts it.
void pause_for(long nanoseconds) noexcept;

// The wait for a stream that refuses bytes for now (EAGAIN: a descriptor that whoever opened it
// left in non-blocking mode), as a blocking one would wait. A stream that the system calls
// writable but that refuses every byte, time after time (an eventfd, say), counts as taking
// nothing more after about a second of that; a writer sharing a pipe that fills it between the
// wait and the write only costs a few more rounds. It allocates nothing and cannot fail in a way
// that needs more than its answer, so the fatal stop uses it too.
class RefusalWait {
 public:
  // Called after a refusal: waits until `descriptor` is writable again and returns 0, or returns
  // why the stream counts as taking nothing more (EAGAIN, or the wait's own failure).
  [[nodiscard]] int wait(int descriptor) noexcept;
  // Called after a write that took bytes: the count of refusals starts again.
  void took() noexcept { refusals_ = 0; }

 private:
  int refusals_ = 0;
};

// Advice, where the platform takes it: back [start, start + size) with huge pages, which makes
// filling a large buffer far cheaper. Refused advice changes nothing but speed.
void advise_huge_pages(void* start, std::size_t size) noexcept;

// Closes `file` and reports a failure, for a file whose written content a failed close may have
// lost (a deferred write error or quota on a network file system). An interrupted close counts
// as done: the descriptor is gone either way, and closing it again could hit a reused number.
[[nodiscard]] Result<void> close_file(FileDescriptor file, std::string_view path,
                                      SourcePlace where = SourcePlace::here());

// Makes `signal` ignored, so that what it would have ended the process for fails as a call
// instead: a write to a pipe without a reader (SIGPIPE), past the file-size limit (SIGXFSZ).
[[nodiscard]] Result<void> ignore_signal(int signal, SourcePlace where = SourcePlace::here());

}  // namespace readme
