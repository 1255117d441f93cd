// Calls of glibc changed on demand, loaded into a dynamically linked program with
// LD_PRELOAD, each to make a fault happen at a known point of a run:
//   READMEACTION_SHORT_WRITEV=N      the first writev to descriptor 2 takes only its first N bytes
//   READMEACTION_UNDERSTATED_SIZE=N  fstat gives a regular file larger than N bytes the size N,
//                                    as if it had grown since
//   READMEACTION_SWAP_AFTER_STAT=NAME  right after a stat of NAME, NAME becomes a named pipe
//   READMEACTION_REFUSED_WRITES=N    the first N writes and writevs to descriptor 2 fail with
//                                    EAGAIN, as if another writer had filled the pipe each time
//                                    between the program's wait and its write
//   READMEACTION_REFUSALS_LOG=PATH   each refusal of the two above appends a byte to PATH: "p" for
//                                    a writev whose first piece begins with "panic: ", "r" else
//   READMEACTION_REFUSED_FOR_MS=N    writes and writevs to descriptor 2 fail with EAGAIN for N
//                                    milliseconds from the first of them, as a stream that the
//                                    system calls writable but that takes nothing for a while
//   READMEACTION_ENTRY_TYPE=N        readdir gives every entry the type N, as a file system that
//                                    gives none (DT_UNKNOWN) or a union mount's whiteout would
//   READMEACTION_REFUSE_EVERY_OTHER_WRITE=N  every other write to descriptor 2 fails with
//                                    EAGAIN, the first among them, and the others take at most N
//                                    bytes, as a slow reader's full pipe would
//   READMEACTION_REFUSE_OPEN=NAME    the first non-blocking open of NAME fails with EAGAIN, as a
//                                    lease being broken makes it; and with
//   READMEACTION_REFUSED_BECOMES=pipe      NAME becomes a named pipe at that moment,
//                                =link-to-pipe  a symbolic link to a new named pipe, NAME-pipe,
//                                =pipe-after-look  a named pipe right after the next stat of NAME
//                                    (the look after the refusal)
//   READMEACTION_REFUSE_NON_BLOCKING_READS=1  a read of a regular file whose descriptor is in
//                                    non-blocking mode fails with EAGAIN, as some FUSE daemons
//                                    answer one
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <class Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

long setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? -1 : std::strtol(value, nullptr, 10);
}

bool short_writev_done = false;
long refusals_made = 0;

// Appends `kind` to READMEACTION_REFUSALS_LOG, where it is set.
void log_refusal(char kind) {
  const char* log = std::getenv("READMEACTION_REFUSALS_LOG");
  if (log == nullptr) return;
  static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  const int file = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return;
  static_cast<void>(real_write(file, &kind, 1));
  ::close(file);
}

// Whether this write to `descriptor` is one that READMEACTION_REFUSED_WRITES or
// READMEACTION_REFUSED_FOR_MS refuses; `panic` says whether it is the panic's.
bool refused(int descriptor, bool panic = false) {
  if (descriptor != 2) return false;
  bool refuse = refusals_made < setting("READMEACTION_REFUSED_WRITES");
  if (const long for_ms = setting("READMEACTION_REFUSED_FOR_MS"); for_ms >= 0) {
    static const auto first = std::chrono::steady_clock::now();
    refuse = std::chrono::steady_clock::now() - first < std::chrono::milliseconds(for_ms);
  }
  if (setting("READMEACTION_REFUSE_EVERY_OTHER_WRITE") > 0) {
    static long writes = 0;
    refuse = writes++ % 2 == 0;
  }
  if (!refuse) return false;
  ++refusals_made;
  log_refusal(panic ? 'p' : 'r');
  errno = EAGAIN;
  return true;
}

// Whether READMEACTION_REFUSED_BECOMES is `what`.
bool refused_becomes(const char* what) {
  const char* becomes = std::getenv("READMEACTION_REFUSED_BECOMES");
  return becomes != nullptr && std::strcmp(becomes, what) == 0;
}

// Set once the refused open was made, for a swap after the next look.
bool swap_after_look = false;

// Whether this open of `path` is the one READMEACTION_REFUSE_OPEN refuses; it then makes the
// swap READMEACTION_REFUSED_BECOMES names for that moment.
bool refused_and_swapped(const char* path, int flags) {
  static bool done = false;
  const char* name = std::getenv("READMEACTION_REFUSE_OPEN");
  if (done || name == nullptr || (flags & O_NONBLOCK) == 0 || std::strcmp(path, name) != 0) {
    return false;
  }
  done = true;
  if (refused_becomes("pipe")) {
    ::unlink(path);
    ::mkfifo(path, 0600);
  } else if (refused_becomes("link-to-pipe")) {
    const std::string pipe = std::string(path) + "-pipe";
    ::mkfifo(pipe.c_str(), 0600);
    ::unlink(path);
    ::symlink(pipe.c_str(), path);
  }
  swap_after_look = refused_becomes("pipe-after-look");
  errno = EAGAIN;
  return true;
}

// Whether READMEACTION_REFUSE_NON_BLOCKING_READS refuses this read of `descriptor`.
bool refused_read(int descriptor) {
  if (setting("READMEACTION_REFUSE_NON_BLOCKING_READS") <= 0) return false;
  const int flags = ::fcntl(descriptor, F_GETFL);
  struct stat status{};
  if (flags < 0 || (flags & O_NONBLOCK) == 0 || ::fstat(descriptor, &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return false;
  }
  errno = EAGAIN;
  return true;
}

// The mode an open's variable argument carries, where its flags create a file.
mode_t mode_of(int flags, va_list arguments) {
#ifdef O_TMPFILE
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
#else
  const bool creates = (flags & O_CREAT) != 0;
#endif
  return creates ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

dirent* retyped(dirent* entry) {
  if (const long type = setting("READMEACTION_ENTRY_TYPE"); entry != nullptr && type >= 0) {
    entry->d_type = static_cast<unsigned char>(type);
  }
  return entry;
}

}  // namespace

extern "C" {

ssize_t write(int descriptor, const void* bytes, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (refused(descriptor)) return -1;
  if (const long most = setting("READMEACTION_REFUSE_EVERY_OTHER_WRITE");
      descriptor == 2 && most > 0) {
    size = std::min(size, static_cast<size_t>(most));
  }
  return real(descriptor, bytes, size);
}

ssize_t read(int descriptor, void* buffer, size_t size) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (refused_read(descriptor)) return -1;
  return real(descriptor, buffer, size);
}

// Where file offsets are 64 bits wide, as the programs are built, the headers give openat the
// symbol openat64, which this definition then takes too; the real call is looked up under it.
#ifdef __USE_FILE_OFFSET64
#define READMEACTION_OPENAT "openat64"
#else
#define READMEACTION_OPENAT "openat"
#endif

int openat(int directory, const char* path, int flags, ...) {
  static const auto real = next<int (*)(int, const char*, int, ...)>(READMEACTION_OPENAT);
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  if (refused_and_swapped(path, flags)) return -1;
  return real(directory, path, flags, mode);
}

ssize_t writev(int descriptor, const iovec* pieces, int count) {
  static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
  const bool panic =
      count > 0 && pieces[0].iov_len >= 7 && std::memcmp(pieces[0].iov_base, "panic: ", 7) == 0;
  if (refused(descriptor, panic)) return -1;
  const long cut = setting("READMEACTION_SHORT_WRITEV");
  if (descriptor == 2 && cut >= 0 && !short_writev_done && count > 0) {
    short_writev_done = true;
    // The pieces that make up the first `cut` bytes, the last of them trimmed.
    iovec taken[64];
    int used = 0;
    auto left = static_cast<std::size_t>(cut);
    for (int i = 0; i < count && i < 64 && left > 0; ++i, ++used) {
      taken[used] = {pieces[i].iov_base, std::min(pieces[i].iov_len, left)};
      left -= taken[used].iov_len;
    }
    return real(descriptor, taken, used);
  }
  return real(descriptor, pieces, count);
}

// With 64-bit file offsets the programs call the 64-bit names, whatever the word size.
int fstat64(int descriptor, struct stat64* status) {
  static const auto real = next<int (*)(int, struct stat64*)>("fstat64");
  const int outcome = real(descriptor, status);
  const long size = setting("READMEACTION_UNDERSTATED_SIZE");
  if (outcome == 0 && size >= 0 && S_ISREG(status->st_mode) && status->st_size > size) {
    status->st_size = size;
  }
  return outcome;
}

int stat64(const char* path, struct stat64* status) {
  static const auto real = next<int (*)(const char*, struct stat64*)>("stat64");
  const int outcome = real(path, status);
  const char* swapped = std::getenv("READMEACTION_SWAP_AFTER_STAT");
  const char* refused = std::getenv("READMEACTION_REFUSE_OPEN");
  if ((swapped != nullptr && std::strcmp(path, swapped) == 0) ||
      (swap_after_look && std::strcmp(path, refused) == 0)) {
    swap_after_look = false;
    ::unlink(path);
    ::mkfifo(path, 0600);
  }
  return outcome;
}

// The headers give this name the symbol of 64-bit file offsets, which the programs are built with
// (readdir64); the real call is looked up under the same symbol.
#ifdef __USE_FILE_OFFSET64
#define READMEACTION_READDIR "readdir64"
#else
#define READMEACTION_READDIR "readdir"
#endif

dirent* readdir(DIR* stream) {
  static const auto real = next<dirent* (*)(DIR*)>(READMEACTION_READDIR);
  return retyped(real(stream));
}
}
