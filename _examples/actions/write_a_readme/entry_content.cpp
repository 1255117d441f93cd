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

// One byte beyond the size lets the read that finds the end go without growing the buffer.
std::size_t first_capacity(const struct stat& status) {
  if (status.st_size <= 0) return unsized_start;
  if (static_cast<std::uintmax_t>(status.st_size) >= std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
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

// Whether a symbolic link names a named pipe or a device. A link that cannot be followed is
// left to the open, which reports why.
bool names_passed_over(const char* link) {
  auto status = path_status(link);
  return status && is_never_opened(status->st_mode);
}

}  // namespace

Result<std::optional<HeapArray<char>>> read_entry(ListedEntry entry) {
  const char* name = entry.name;
  if (entry.kind == EntryKind::link && names_passed_over(name)) return std::nullopt;
  // Should a named pipe or a device have taken the name since it was looked at, O_NONBLOCK keeps
  // the open from waiting for a writer (it changes nothing for a regular file), O_NOCTTY keeps a
  // terminal from becoming the controlling one, and the status below passes it over.
  auto file = open_file(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (!file) return unexpected(file.error());
  auto status = descriptor_status(file->get(), name);
  if (!status) return unexpected(status.error());
  if (is_never_opened(status->st_mode)) return std::nullopt;

  HeapArray<char> content;
  if (!make_room(content, first_capacity(*status))) {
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
