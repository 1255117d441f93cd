#include "entry_content.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "system_calls.hpp"

namespace readme {

namespace {

// Files whose status gives no size (those under /proc, say) still have content.
constexpr std::size_t unsized_start = 4096;

// One byte beyond the size lets the read that finds the end go without growing the buffer. A
// size that leaves no room for that byte in the address space (a 32-bit one) cannot be held:
// nothing.
std::optional<std::size_t> first_capacity(const struct stat& status) {
  if (status.st_size <= 0) return unsized_start;
  if (static_cast<std::uintmax_t>(status.st_size) >= std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(status.st_size) + 1;
}

// Below this, huge pages would save too little to be worth asking for.
constexpr std::size_t huge_page_worthy = std::size_t{4} << 20;

// Room for at least `count` more bytes of content, left uninitialised; false when the memory
// cannot be had.
bool make_room(HeapArray<char>& content, std::size_t count) {
  if (!content.reserve_more(count)) return false;
  const std::size_t capacity = content.size() + content.spare();
  if (capacity >= huge_page_worthy) advise_huge_pages(content.data(), capacity);
  return true;
}

// The first wait for a lease to be broken; each further one is twice as long, up to the longest.
constexpr long first_lease_wait_ns = 1'000'000;
constexpr long longest_lease_wait_ns = 64'000'000;

// Opens a regular file by its name. O_NONBLOCK keeps the open from waiting for a writer, should a
// named pipe have taken the name since it was looked at (it changes nothing for a regular file),
// and O_NOCTTY keeps a terminal from becoming the controlling one. A file on which another
// process holds a lease (a file server's oplock or delegation) refuses such an open with
// EWOULDBLOCK while it starts the lease's break: the open is tried again, after ever longer
// waits, until the holder lets go or the system breaks the lease itself, as a blocking open
// would have waited, but without ever blocking on a pipe.
Result<FileDescriptor> open_regular_file(const char* name) {
  long wait_ns = first_lease_wait_ns;
  for (;;) {
    auto file = open_file(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file) return file;
    const int error_number = file.error().error_number();
    if (error_number != EWOULDBLOCK && error_number != EAGAIN) return file;
    pause_for(wait_ns);
    wait_ns = wait_ns < longest_lease_wait_ns ? wait_ns * 2 : longest_lease_wait_ns;
  }
}

}  // namespace

Result<std::optional<HeapArray<char>>> read_entry(const char* name) {
  // The look directly before the open: a named pipe or a device, named directly, through a
  // symbolic link, or put in the entry's place since the listing, is passed over unopened. A
  // name that cannot be followed is left to the open, which reports why.
  if (auto looked = path_status(name); looked && is_never_opened(looked->st_mode)) {
    return std::nullopt;
  }
  auto file = open_regular_file(name);
  if (!file) return unexpected(file.error());
  // Should the name have changed in the instant between the look and the open, what was opened
  // is still passed over unread.
  auto status = descriptor_status(file->get(), name);
  if (!status) return unexpected(status.error());
  if (is_never_opened(status->st_mode)) return std::nullopt;

  HeapArray<char> content;
  if (const auto capacity = first_capacity(*status); !capacity || !make_room(content, *capacity)) {
    return unexpected(Error("read", name, ENOMEM));
  }
  for (;;) {
    if (content.spare() == 0 && !make_room(content, 1)) {
      return unexpected(Error("read", name, ENOMEM));
    }
    auto count = read_some(file->get(), content.spare_begin(), content.spare(), name);
    if (!count) return unexpected(count.error());
    if (*count == 0) return content;
    content.grow_into_capacity(*count);
  }
}

}  // namespace readme
