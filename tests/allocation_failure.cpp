// An allocator that fails on demand, loaded into a dynamically linked program with LD_PRELOAD.
// It stands in front of glibc's own allocator and counts every allocation of the process:
//   READMEACTION_FAIL_ALLOCATION=N   fail the Nth allocation (1-based) with ENOMEM
//   READMEACTION_FAIL_MODE=from      ... and every one after it too (otherwise only the Nth)
//   READMEACTION_ALLOCATION_COUNT=F  on a normal exit, write the number of allocations into F
//   READMEACTION_COUNT_AT_MAIN=F     when main is called, write the number made until then into F
// Nothing here allocates: the settings are read with getenv, the count written with write.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

struct Settings {
  bool read = false;
  unsigned long fail_at = 0;  // 0: never
  bool from_then_on = false;
};

Settings settings;
unsigned long allocations = 0;

// Counts one allocation; true when it is to fail.
bool fails() {
  if (!settings.read) {
    settings.read = true;
    if (const char* at = std::getenv("READMEACTION_FAIL_ALLOCATION"); at != nullptr) {
      std::from_chars(at, at + std::strlen(at), settings.fail_at);
    }
    const char* mode = std::getenv("READMEACTION_FAIL_MODE");
    settings.from_then_on = mode != nullptr && std::strcmp(mode, "from") == 0;
  }
  ++allocations;
  if (settings.fail_at == 0) return false;
  if (allocations == settings.fail_at) return true;
  return settings.from_then_on && allocations > settings.fail_at;
}

void* refused() {
  errno = ENOMEM;
  return nullptr;
}

// Writes the number of allocations so far into the file the setting `name` names, if any.
void write_count_to(const char* name) {
  const char* path = std::getenv(name);
  if (path == nullptr) return;
  char digits[32];
  const char* end = std::to_chars(digits, digits + sizeof digits, allocations).ptr;
  const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return;
  static_cast<void>(::write(file, digits, static_cast<std::size_t>(end - digits)));
  ::close(file);
}

__attribute__((destructor)) void write_count() {
  write_count_to("READMEACTION_ALLOCATION_COUNT");
}

using Main = int (*)(int, char**, char**);
Main program_main = nullptr;

int counted_main(int count, char** arguments, char** environment) {
  write_count_to("READMEACTION_COUNT_AT_MAIN");
  return program_main(count, arguments, environment);
}

}  // namespace

extern "C" {

// glibc's start of a program, which calls its main: main is called through counted_main instead.
// Looking the real one up may allocate, which is not the program's doing and is not counted.
int __libc_start_main(Main main, int count, char** arguments, void (*init)(), void (*fini)(),
                      void (*loader_fini)(), void* stack_end) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  const unsigned long before = allocations;
  const auto real = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  allocations = before;
  program_main = main;
  return real(counted_main, count, arguments, init, fini, loader_fini, stack_end);
}

void* malloc(std::size_t size) noexcept {
  return fails() ? refused() : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  return fails() ? refused() : __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) noexcept {
  return fails() ? refused() : __libc_realloc(old, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  if (fails()) return ENOMEM;
  void* allocated = __libc_memalign(alignment, size);
  if (allocated == nullptr) return ENOMEM;
  *result = allocated;
  return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return fails() ? refused() : __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return fails() ? refused() : __libc_memalign(alignment, size);
}

}  // extern "C"
