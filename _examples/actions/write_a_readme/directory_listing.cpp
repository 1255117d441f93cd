#include "directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "directory_stream.hpp"
#include "system_calls.hpp"

namespace readme {

// Every name the listing hands out fits an Error whole, behind "./".
static_assert(error_path_capacity >= 2 + sizeof(dirent::d_name) - 1,
              "an Error must hold \"./\" and the longest name of the system's dirent");

Result<bool> is_listed(const dirent& entry, int directory) {
  // "." and ".." need no test of their own: they are directories.
  if (entry.d_ino == 0) return false;
#ifdef DT_UNKNOWN
  switch (entry.d_type) {
    case DT_DIR:
      return false;
    case DT_REG:
    case DT_LNK:
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
      return true;
    default:
      // Unknown, or a type beyond these seven (a whiteout on a union mount): the entry's own
      // status says.
      break;
  }
#endif
  // Looked up in the listed directory itself, so that a name as long as the listing gives is
  // never cut, nor made too long for a path by the "./" that the Error shows before it.
  char shown[2 + sizeof entry.d_name] = "./";
  const std::size_t length = strnlen(entry.d_name, sizeof entry.d_name);
  std::memcpy(shown + 2, entry.d_name, length);
  auto status = link_status_at(directory, entry.d_name, {shown, 2 + length});
  if (!status) {
    // Removed since it was listed: there is nothing left to report.
    if (status.error().error_number() == ENOENT) return false;
    return unexpected(status.error());
  }
  return !S_ISDIR(status->st_mode);
}

bool Listing::add(const char* name) noexcept {
  const std::size_t start = names_.size();
  return starts_.append(&start, 1) && names_.append(name, std::strlen(name) + 1);
}

namespace {

constexpr std::uint64_t each_byte(std::uint8_t byte) {
  return 0x0101010101010101u * byte;
}

// 0x80 in each byte of `word` that is not zero, and nothing else.
constexpr std::uint64_t nonzero_bytes(std::uint64_t word) {
  return (((word & each_byte(0x7f)) + each_byte(0x7f)) | word) & each_byte(0x80);
}

// Whether the name at `left` comes before the one at `right`: their bytes compared as unsigned
// values, a name that is a prefix of another first, as strcmp compares them, but eight bytes at a
// time (a C library's strcmp may go byte by byte, musl's does, and names in one directory often
// share a long beginning). Each read of eight bytes may pass a name's zero byte, never the
// padding that follows the last name.
bool comes_before(const char* left, const char* right) noexcept {
  for (;; left += 8, right += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, left, 8);
    std::memcpy(&b, right, 8);
    // 0x80 in each byte of `a` that is zero, and in each byte where the two differ, exactly.
    const std::uint64_t zero = ~nonzero_bytes(a) & each_byte(0x80);
    const std::uint64_t found = zero | nonzero_bytes(a ^ b);
    if (found == 0) continue;
    // The first such byte in memory order decides.
    const auto at = static_cast<std::size_t>(std::endian::native == std::endian::little
                                                 ? std::countr_zero(found) / 8
                                                 : std::countl_zero(found) / 8);
    return static_cast<unsigned char>(left[at]) < static_cast<unsigned char>(right[at]);
  }
}

}  // namespace

bool Listing::sort() noexcept {
  // Zero bytes after the last name, so that every read of eight bytes stays in the buffer.
  constexpr char padding[8] = {};
  if (!names_.append(padding, sizeof padding)) return false;
  const char* names = names_.data();
  std::sort(starts_.begin(), starts_.end(), [names](std::size_t left, std::size_t right) {
    return comes_before(names + left, names + right);
  });
  return true;
}

Result<Listing> list_directory() {
  auto directory = open_file(".", O_RDONLY | O_CLOEXEC);
  if (!directory) return unexpected(directory.error());
  auto duplicate = duplicate_descriptor(directory->get(), ".");
  if (!duplicate) return unexpected(duplicate.error());
  auto stream = DirectoryStream::over(std::move(*duplicate), ".");
  if (!stream) return unexpected(stream.error());

  Listing listing;
  for (;;) {
    auto entry = stream->next(".");
    if (!entry) return unexpected(entry.error());
    if (*entry == nullptr) break;
    auto listed = is_listed(**entry, directory->get());
    if (!listed) return unexpected(listed.error());
    if (*listed && !listing.add((*entry)->d_name)) {
      return unexpected(Error("readdir", ".", ENOMEM));
    }
  }
  if (!listing.sort()) return unexpected(Error("readdir", ".", ENOMEM));
  return listing;
}

}  // namespace readme
