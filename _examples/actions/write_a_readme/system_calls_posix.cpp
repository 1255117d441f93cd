#include "system_calls_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace readme {

namespace {

// macOS refuses a single read or write of more than INT_MAX bytes; larger transfers go in pieces.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

// The most pieces one writev is given: more than any message of the programs has (the panic's are
// 19), and far fewer than any system's IOV_MAX.
constexpr int batch_pieces = 32;

// How long RefusalWait waits for a stream that refuses every byte: about a second of refusals,
// each after a wait of a millisecond.
constexpr int refusals_taken = 1000;
constexpr long refusal_pause_ns = 1'000'000;

// Calls `call` until it fails with something other than EINTR or succeeds.
template <class Call>
auto retry_interrupted(Call call) {
  for (;;) {
    auto outcome = call();
    if (outcome != -1 || errno != EINTR) return outcome;
  }
}

// Sleeps for `nanoseconds` (below a second), the whole time even when a signal interrupts it.
void pause_for(long nanoseconds) noexcept {
  timespec left{0, nanoseconds};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The wait for a stream that refuses bytes for now, as a blocking one would wait. A stream that
// refuses every byte right after the system called it writable counts as taking nothing more
// after about a second of that; a writer sharing a pipe that fills it between the wait and the
// write only costs a few more rounds.
class RefusalWait {
 public:
  // Called after a refusal: waits until `descriptor` is writable again and returns 0, or returns
  // why the stream counts as taking nothing more (EAGAIN, or the wait's own failure).
  [[nodiscard]] int wait(int descriptor) noexcept {
    if (refusals_ == refusals_taken) return EAGAIN;
    // The first refusal is the ordinary one of a full pipe, and polling waits for room; only a
    // refusal right after the system called the stream writable makes the next round wait too.
    if (refusals_++ > 0) pause_for(refusal_pause_ns);
    pollfd writable{descriptor, POLLOUT, 0};
    if (retry_interrupted([&] { return ::poll(&writable, 1, -1); }) < 0) return errno;
    return 0;
  }
  // Called after a write that took bytes: the count of refusals starts again.
  void took() noexcept { refusals_ = 0; }

 private:
  int refusals_ = 0;
};

// The handler of the timer's signal, which only interrupts.
void interrupt(int) {}

}  // namespace

Result<File> open_file(const char* path, int flags, mode_t mode, SourcePlace where) {
  // openat, not open: musl's open follows an O_CLOEXEC open with an fcntl of its own, for kernels
  // older than the flag, which costs a call for every entry.
  const int descriptor = retry_interrupted([&] { return ::openat(AT_FDCWD, path, flags, mode); });
  if (descriptor < 0) return unexpected(Error("open", path, errno, where));
  return File(descriptor);
}

Result<File> open_file_interrupted_every_second(const char* path, int flags, SourcePlace where) {
  // Installed once, and left installed: a tick that comes after the open must find it.
  static bool handled = false;
  if (!handled) {
    struct sigaction interrupting{};
    interrupting.sa_handler = interrupt;
    sigemptyset(&interrupting.sa_mask);
    if (retry_interrupted([&] { return ::sigaction(SIGALRM, &interrupting, nullptr); }) != 0) {
      return unexpected(Error("sigaction", errno, where));
    }
    handled = true;
  }
  // The mask the program was started with survives exec, and a SIGALRM blocked there would never
  // reach the open: the signal is let through for the open alone, and the mask put back after.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t started_with;
  if (::sigprocmask(SIG_UNBLOCK, &alarm, &started_with) != 0) {
    return unexpected(Error("sigprocmask", errno, where));
  }
  // A tick every second, not one: a tick that came before the open began would leave it unguarded.
  const itimerval every_second{{1, 0}, {1, 0}};
  if (::setitimer(ITIMER_REAL, &every_second, nullptr) != 0) {
    const int failure = errno;
    static_cast<void>(::sigprocmask(SIG_SETMASK, &started_with, nullptr));
    return unexpected(Error("setitimer", failure, where));
  }
  const int descriptor = ::openat(AT_FDCWD, path, flags);
  const int failure = errno;
  const itimerval stopped{};
  static_cast<void>(::setitimer(ITIMER_REAL, &stopped, nullptr));
  static_cast<void>(::sigprocmask(SIG_SETMASK, &started_with, nullptr));
  if (descriptor < 0) return unexpected(Error("open", path, failure, where));
  return File(descriptor);
}

Result<void> write_all(int descriptor, std::span<Piece> pieces, std::string_view path,
                       SourcePlace where) noexcept {
  RefusalWait refused;
  auto next = pieces.begin();
  for (;;) {
    while (next != pieces.end() && next->size == 0) ++next;
    if (next == pieces.end()) return {};
    // The pieces left, as many as one call takes; a piece larger than macOS takes in one call
    // goes alone, in parts. The iovec's base is not const, but a write only reads it.
    iovec batch[batch_pieces];
    int batched = 0;
    if (next->size > largest_transfer) {
      batch[batched++] = {const_cast<char*>(next->bytes), largest_transfer};
    } else {
      for (auto piece = next; piece != pieces.end() && batched < batch_pieces; ++piece) {
        batch[batched++] = {const_cast<char*>(piece->bytes), piece->size};
      }
    }
    const ssize_t count = retry_interrupted([&] { return ::writev(descriptor, batch, batched); });
    // A pipe shared with a CI runner that left it in non-blocking mode refuses what does not fit
    // at once: wait rather than lose the rest.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int failure = refused.wait(descriptor); failure != 0) {
        return unexpected(Error("write", path, failure, where));
      }
      continue;
    }
    if (count < 0) return unexpected(Error("write", path, errno, where));
    // A write that takes nothing of a piece would take nothing again: stop rather than spin.
    if (count == 0) return unexpected(Error("write", path, EIO, where));
    refused.took();
    // Past the pieces written whole, into the one cut short.
    auto taken = static_cast<std::size_t>(count);
    for (; next != pieces.end() && taken >= next->size; ++next) taken -= next->size;
    if (next == pieces.end()) return {};
    next->bytes += taken;
    next->size -= taken;
  }
}

Result<void> write_all(int descriptor, std::string_view bytes, std::string_view path,
                       SourcePlace where) noexcept {
  Piece piece = piece_of(bytes);
  return write_all(descriptor, std::span(&piece, 1), path, where);
}

Result<struct stat> link_stat_at(int directory, const char* name, std::string_view path,
                                 SourcePlace where) {
  struct stat status{};
  if (retry_interrupted([&] { return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW); }) !=
      0) {
    return unexpected(Error("lstat", path, errno, where));
  }
  return status;
}

Result<void> clear_non_blocking(int descriptor, std::string_view path, SourcePlace where) {
  const int flags = retry_interrupted([&] { return ::fcntl(descriptor, F_GETFL); });
  if (flags < 0 ||
      retry_interrupted([&] { return ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK); }) != 0) {
    return unexpected(Error("fcntl", path, errno, where));
  }
  return {};
}

Result<File> duplicate_descriptor(int descriptor, std::string_view path, SourcePlace where) {
  const int duplicate = retry_interrupted([&] { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); });
  if (duplicate < 0) return unexpected(Error("fcntl", path, errno, where));
  return File(duplicate);
}

Result<void> current_directory(char* buffer, std::size_t size, SourcePlace where) {
  for (;;) {
    if (::getcwd(buffer, size) != nullptr) return {};
    if (errno != EINTR) return unexpected(Error("getwd", errno, where));
  }
}

void advise_huge_pages([[maybe_unused]] void* start, [[maybe_unused]] std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  // The advice takes whole pages: those wholly inside the buffer.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
  const auto last = (reinterpret_cast<std::uintptr_t>(start) + size) / page * page;
  if (last > first) {
    static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
  }
#endif
}

Result<void> ignore_signal(int signal, SourcePlace where) {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (retry_interrupted([&] { return ::sigaction(signal, &ignore, nullptr); }) != 0) {
    return unexpected(Error("sigaction", errno, where));
  }
  return {};
}

bool is_refused_for_now(const Error& error) noexcept {
  return error.error_number() == EAGAIN || error.error_number() == EWOULDBLOCK;
}

// The system layer's calls, on POSIX.

const int no_memory = ENOMEM;

void File::close_quietly(Native native) noexcept {
  ::close(static_cast<int>(native));
}

Result<File> open_readme(const char* name, SourcePlace where) {
  // Read and write, not write-only, and no O_NOFOLLOW: a README.md that is a symbolic link is
  // written through. The name stays relative to the working directory.
  return open_file(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, where);
}

Result<std::size_t> read_some(const File& file, char* buffer, std::size_t size,
                              std::string_view path, SourcePlace where) {
  const int descriptor = descriptor_of(file);
  for (;;) {
    const ssize_t count = retry_interrupted(
        [&] { return ::read(descriptor, buffer, std::min(size, largest_transfer)); });
    if (count >= 0) return static_cast<std::size_t>(count);
    const int failure = errno;
    if (failure != EAGAIN && failure != EWOULDBLOCK) {
      return unexpected(Error("read", path, failure, where));
    }
    // An entry is opened non-blocking (unless a lease made its open wait); a file system that
    // honours that for a file (FUSE hands the flag to its daemon with every read) may refuse a
    // read for now. That refusal puts the file in blocking mode, and the read is made again, as
    // after a blocking open; a read refused in blocking mode is the run's failure, never a read
    // made again.
    const int flags = retry_interrupted([&] { return ::fcntl(descriptor, F_GETFL); });
    if (flags < 0) return unexpected(Error("fcntl", path, errno, where));
    if ((flags & O_NONBLOCK) == 0) return unexpected(Error("read", path, failure, where));
    if (auto cleared = clear_non_blocking(descriptor, path, where); !cleared) {
      return unexpected(cleared.error());
    }
  }
}

Result<void> write_all(const File& file, std::span<Piece> pieces, std::string_view path,
                       SourcePlace where) noexcept {
  return write_all(descriptor_of(file), pieces, path, where);
}

Result<void> write_all(const File& file, std::string_view bytes, std::string_view path,
                       SourcePlace where) noexcept {
  return write_all(descriptor_of(file), bytes, path, where);
}

Result<void> write_to_standard_error(std::span<Piece> pieces) noexcept {
  return write_all(STDERR_FILENO, pieces, "standard error", SourcePlace::here());
}

Result<void> write_to_standard_error(std::string_view bytes) noexcept {
  Piece piece = piece_of(bytes);
  return write_all(STDERR_FILENO, std::span(&piece, 1), "standard error", SourcePlace::here());
}

bool took_nothing_for_the_wait(const Error& error) noexcept {
  return error.error_number() == EAGAIN;
}

Result<FileStatus> file_status(const File& file, std::string_view path, SourcePlace where) {
  struct stat status{};
  if (retry_interrupted([&] { return ::fstat(descriptor_of(file), &status); }) != 0) {
    return unexpected(Error("stat", path, errno, where));
  }
  return status_of(status);
}

Result<FileStatus> path_status(const char* path, SourcePlace where) {
  struct stat status{};
  if (retry_interrupted([&] { return ::stat(path, &status); }) != 0) {
    return unexpected(Error("stat", path, errno, where));
  }
  return status_of(status);
}

Result<void> close_file(File file, std::string_view path, SourcePlace where) {
  if (::close(static_cast<int>(file.release())) != 0 && errno != EINTR) {
    return unexpected(Error("close", path, errno, where));
  }
  return {};
}

Result<const char*> environment_value(const char* name, SourcePlace) {
  return std::getenv(name);
}

Result<HeapArray<char>> current_directory(SourcePlace where) {
  // Enough for most paths; a longer one grows the buffer instead of failing.
  HeapArray<char> path;
  for (std::size_t capacity = 1024;; capacity *= 2) {
    if (!path.reserve(capacity)) return unexpected(Error("getwd", ENOMEM, where));
    auto found = current_directory(path.data(), capacity, where);
    if (found) {
      path.grow_into_capacity(std::strlen(path.data()));
      return path;
    }
    if (found.error().error_number() != ERANGE) return unexpected(found.error());
  }
}

void exit_now(int status) noexcept {
  ::_exit(status);
}

}  // namespace readme
