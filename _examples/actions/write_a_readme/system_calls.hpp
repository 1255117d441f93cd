// The system layer: what the steps ask of the operating system, by what it is for. Each system
// has its own implementation of it, in the files named for that system (system_calls_posix.cpp,
// system_calls_windows.cpp, ...); above it nothing sees a descriptor, a handle or a system's own
// types. Every call returns its value or an Error naming the operation, the path and the system's
// error code, and makes again a call that a signal interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "file.hpp"
#include "heap_array.hpp"
#include "result.hpp"

namespace readme {

// What a file is, as far as the steps care.
enum class FileKind {
  regular,
  directory,
  // A named pipe or a device: never read, since reading one may wait for ever or never end.
  pipe_or_device,
  other,
};

// A file's status. `device` and `identity` name the file among all others (the device and inode
// numbers on POSIX; the volume's serial number and the file's index on Windows).
struct FileStatus {
  FileKind kind;
  // 0 where the system gives none (files under /proc, say).
  std::uint64_t size;
  std::uint64_t device;
  std::uint64_t identity;
};

// Bytes to be written, one piece of a message.
struct Piece {
  const char* bytes;
  std::size_t size;
};

[[nodiscard]] constexpr Piece piece_of(std::string_view bytes) noexcept {
  return {bytes.data(), bytes.size()};
}

// The system's codes for what the steps name themselves: memory that cannot be had.
extern const int no_memory;

// Opens `name`, relative to the working directory and following a symbolic link, for reading and
// writing: created when missing (with the mode 0666 less the file-creation mask, on POSIX) and
// emptied when present.
[[nodiscard]] Result<File> open_readme(const char* name, SourcePlace where = SourcePlace::here());

// Opens the entry `name` of the working directory for reading, following symbolic links, or gives
// nothing where it leads to a named pipe or a device; the open never waits on one of those. A
// failure names the operation "open" and `name`.
[[nodiscard]] Result<std::optional<File>> open_entry(const char* name);

// One read of at most `size` bytes; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(const File& file, char* buffer, std::size_t size,
                                            std::string_view path,
                                            SourcePlace where = SourcePlace::here());

// Writes every byte of `pieces`, a write cut short continued with the rest; one that takes nothing
// fails with the system's input/output error. The pieces are used up as they go out. It allocates
// nothing, so the fatal stop sends its message with it too.
[[nodiscard]] Result<void> write_all(const File& file, std::span<Piece> pieces,
                                     std::string_view path,
                                     SourcePlace where = SourcePlace::here()) noexcept;
// The same for `bytes` alone.
[[nodiscard]] Result<void> write_all(const File& file, std::string_view bytes,
                                     std::string_view path,
                                     SourcePlace where = SourcePlace::here()) noexcept;

// write_all to standard error, as the process was given it; the path the Error names is
// "standard error".
[[nodiscard]] Result<void> write_to_standard_error(std::span<Piece> pieces) noexcept;
[[nodiscard]] Result<void> write_to_standard_error(std::string_view bytes) noexcept;
// Whether a failed write to standard error says the stream took nothing for the whole of the
// system layer's wait for it, so that waiting again for every later piece would only cost time.
[[nodiscard]] bool took_nothing_for_the_wait(const Error& error) noexcept;

[[nodiscard]] Result<FileStatus> file_status(const File& file, std::string_view path,
                                             SourcePlace where = SourcePlace::here());
// Status of a path, following symbolic links.
[[nodiscard]] Result<FileStatus> path_status(const char* path,
                                             SourcePlace where = SourcePlace::here());

// Closes `file` and reports a failure, for a file whose written content a failed close may have
// lost (a deferred write error or quota on a network file system). An interrupted close counts
// as done.
[[nodiscard]] Result<void> close_file(File file, std::string_view path,
                                      SourcePlace where = SourcePlace::here());

// The value of the environment variable `name`, as bytes ending in a zero byte (UTF-8 on
// Windows), or nullptr where it is unset. It stays as it is until the next call.
[[nodiscard]] Result<const char*> environment_value(const char* name,
                                                    SourcePlace where = SourcePlace::here());

// The current directory's path as the system names it; a failure names the operation "getwd".
[[nodiscard]] Result<HeapArray<char>> current_directory(SourcePlace where = SourcePlace::here());

// Advice, where the platform takes it: back [start, start + size) with huge pages, which makes
// filling a large buffer far cheaper. Refused advice changes nothing but speed.
void advise_huge_pages(void* start, std::size_t size) noexcept;

// Ends the process with `status` at once: nothing is flushed and no handler of the program runs.
[[noreturn]] void exit_now(int status) noexcept;

}  // namespace readme
