#include "entry_content.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

#include "system_calls.hpp"

namespace readme {

namespace {

// Files whose status gives no size (those under /proc, say) still have content.
constexpr std::size_t unsized_start = 4096;

// One byte beyond the size lets the read that finds the end go without growing the buffer. A
// size that leaves no room for that byte in the address space (a 32-bit one) cannot be held:
// nothing.
std::optional<std::size_t> first_capacity(const FileStatus& status) {
  if (status.size == 0) return unsized_start;
  if (status.size >= std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(status.size) + 1;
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

}  // namespace

Result<std::optional<HeapArray<char>>> read_entry(const char* name) {
  auto file = open_entry(name);
  if (!file) return unexpected(file.error());
  if (!*file) return std::nullopt;
  // The name as the Errors below show it, measured once rather than at every call.
  const std::string_view shown(name);
  // Should the name have changed in the instant between the look and the open, what was opened
  // is still passed over unread.
  auto status = file_status(**file, shown);
  if (!status) return unexpected(status.error());
  if (status->kind == FileKind::pipe_or_device) return std::nullopt;

  HeapArray<char> content;
  if (const auto capacity = first_capacity(*status); !capacity || !make_room(content, *capacity)) {
    return unexpected(Error("read", shown, no_memory));
  }
  for (;;) {
    if (content.spare() == 0 && !make_room(content, 1)) {
      return unexpected(Error("read", shown, no_memory));
    }
    auto count = read_some(**file, content.spare_begin(), content.spare(), shown);
    if (!count) return unexpected(count.error());
    if (*count == 0) return content;
    content.grow_into_capacity(*count);
  }
}

}  // namespace readme
