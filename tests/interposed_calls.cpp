// Calls of glibc changed on demand, loaded into a dynamically linked program with
// LD_PRELOAD, each to make a fault happen at a known point of a run:
//   READMEACTION_SHORT_WRITEV=N      the first writev to descriptor 2 takes only its first N bytes
//   READMEACTION_UNDERSTATED_SIZE=N  fstat gives a regular file larger than N bytes the size N,
//                                    as if it had grown since
//   READMEACTION_SWAP_AFTER_STAT=NAME  right after a stat of NAME, NAME becomes a named pipe
//   READMEACTION_REFUSED_WRITES=N    the first N writes and writevs to descriptor 2 fail with
//                                    EAGAIN, as if another writer had filled the pipe each time
//                                    between the program's wait and its write
//   READMEACTION_REFUSED_FOR_MS=N    writes and writevs to descriptor 2 fail with EAGAIN for N
//                                    milliseconds from the first of them, as a stream that the
//                                    system calls writable but that takes nothing for a while
//   READMEACTION_ENTRY_TYPE=N        readdir gives every entry the type N, as a file system that
//                                    gives none (DT_UNKNOWN) or a union mount's whiteout would
//   READMEACTION_CLOCK_STEP_S=N      the time of day moves N seconds forward at every reading,
//                                    as a clock that is stepped would
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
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

// Whether this write to `descriptor` is one that READMEACTION_REFUSED_WRITES or
// READMEACTION_REFUSED_FOR_MS refuses.
bool refused(int descriptor) {
  if (descriptor != 2) return false;
  bool refuse = refusals_made < setting("READMEACTION_REFUSED_WRITES");
  if (const long for_ms = setting("READMEACTION_REFUSED_FOR_MS"); for_ms >= 0) {
    static const auto first = std::chrono::steady_clock::now();
    refuse = std::chrono::steady_clock::now() - first < std::chrono::milliseconds(for_ms);
  }
  if (!refuse) return false;
  ++refusals_made;
  errno = EAGAIN;
  return true;
}

// The time of day, READMEACTION_CLOCK_STEP_S seconds further on at every reading.
long clock_readings = 0;
std::int64_t clock_step() {
  const long step = setting("READMEACTION_CLOCK_STEP_S");
  return step < 0 ? 0 : std::int64_t{step} * ++clock_readings;
}

bool is_time_of_day(clockid_t clock) {
  return clock == CLOCK_REALTIME
#ifdef CLOCK_REALTIME_COARSE
         || clock == CLOCK_REALTIME_COARSE
#endif
#ifdef CLOCK_TAI
         || clock == CLOCK_TAI
#endif
      ;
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
  return real(descriptor, bytes, size);
}

ssize_t writev(int descriptor, const iovec* pieces, int count) {
  static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
  if (refused(descriptor)) return -1;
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
  if (swapped != nullptr && std::strcmp(path, swapped) == 0) {
    ::unlink(path);
    ::mkfifo(path, 0600);
  }
  return outcome;
}

// The headers give these names the symbols of 64-bit file offsets and times, which the programs
// are built with (readdir64, and on 32-bit targets __clock_gettime64 and the like); the real
// calls are looked up under the same symbols.
#ifdef __USE_FILE_OFFSET64
#define READMEACTION_READDIR "readdir64"
#else
#define READMEACTION_READDIR "readdir"
#endif
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define READMEACTION_TIME64(name) "__" name "64"
#else
#define READMEACTION_TIME64(name) name
#endif

dirent* readdir(DIR* stream) {
  static const auto real = next<dirent* (*)(DIR*)>(READMEACTION_READDIR);
  return retyped(real(stream));
}

int clock_gettime(clockid_t clock, timespec* now) {
  static const auto real =
      next<int (*)(clockid_t, timespec*)>(READMEACTION_TIME64("clock_gettime"));
  const int outcome = real(clock, now);
  if (outcome == 0 && is_time_of_day(clock)) now->tv_sec += clock_step();
  return outcome;
}

int gettimeofday(timeval* now, void* zone) {
  static const auto real = next<int (*)(timeval*, void*)>(READMEACTION_TIME64("gettimeofday"));
  const int outcome = real(now, zone);
  if (outcome == 0) now->tv_sec += clock_step();
  return outcome;
}

time_t time(time_t* now) {
  static const auto real = next<time_t (*)(time_t*)>(READMEACTION_TIME64("time"));
  const time_t outcome = real(nullptr) + static_cast<time_t>(clock_step());
  if (now != nullptr) *now = outcome;
  return outcome;
}
}
