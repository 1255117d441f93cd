// Calls of glibc changed on demand, loaded into a dynamically linked program with
// LD_PRELOAD, each to make a fault happen at a known point of a run:
//   READMEACTION_SHORT_WRITEV=N      the first writev to descriptor 2 takes only its first N bytes
//   READMEACTION_UNDERSTATED_SIZE=N  fstat gives a regular file larger than N bytes the size N,
//                                    as if it had grown since
//   READMEACTION_SWAP_AFTER_STAT=NAME  right after a stat of NAME, NAME becomes a named pipe
//   READMEACTION_REFUSED_WRITES=N    the first N writes and writevs to descriptor 2 fail with
//                                    EAGAIN, as if another writer had filled the pipe each time
//                                    between the program's wait and its write
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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

// Whether this write to `descriptor` is one that READMEACTION_REFUSED_WRITES refuses.
bool refused(int descriptor) {
  if (descriptor != 2 || refusals_made >= setting("READMEACTION_REFUSED_WRITES")) return false;
  ++refusals_made;
  errno = EAGAIN;
  return true;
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
}
