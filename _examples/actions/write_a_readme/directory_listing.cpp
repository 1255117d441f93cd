#include "directory_listing.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "directory_entries.hpp"
#include "system_calls.hpp"

namespace readme {

bool Listing::add(std::string_view name) noexcept {
  constexpr char end = '\0';
  const std::size_t start = names_.size();
  return starts_.append(&start, 1) && names_.append(name.data(), name.size()) &&
         names_.append(&end, 1);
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
  Listing listing;
  if (auto listed = list_entries(listing); !listed) return unexpected(listed.error());
  if (!listing.sort()) return unexpected(Error("readdir", ".", no_memory));
  return listing;
}

}  // namespace readme
