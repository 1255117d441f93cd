// WTF-8: UTF-8 that also carries a UTF-16 unit left unpaired (a surrogate alone) as the three
// bytes UTF-8 would give its number, so that any sequence of UTF-16 units, well formed or not,
// turns into bytes and back without loss, and two sequences never give the same bytes. Windows
// names files and directories with such sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "heap_array.hpp"

namespace readme {

// Appends the `count` UTF-16 units at `units` to `bytes` as WTF-8; false when the memory cannot
// be had. `Unit` is char16_t, or wchar_t where it is 16 bits wide.
template <class Unit>
[[nodiscard]] bool append_wtf8(HeapArray<char>& bytes, const Unit* units,
                               std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t point = static_cast<std::uint16_t>(units[i]);
    if (point >= 0xd800 && point <= 0xdbff && i + 1 < count) {
      const std::uint32_t low = static_cast<std::uint16_t>(units[i + 1]);
      if (low >= 0xdc00 && low <= 0xdfff) {
        point = 0x10000 + ((point - 0xd800) << 10) + (low - 0xdc00);
        ++i;
      }
    }
    char encoded[4];
    std::size_t size = 0;
    if (point < 0x80) {
      encoded[size++] = static_cast<char>(point);
    } else if (point < 0x800) {
      encoded[size++] = static_cast<char>(0xc0 | point >> 6);
      encoded[size++] = static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
      encoded[size++] = static_cast<char>(0xe0 | point >> 12);
      encoded[size++] = static_cast<char>(0x80 | (point >> 6 & 0x3f));
      encoded[size++] = static_cast<char>(0x80 | (point & 0x3f));
    } else {
      encoded[size++] = static_cast<char>(0xf0 | point >> 18);
      encoded[size++] = static_cast<char>(0x80 | (point >> 12 & 0x3f));
      encoded[size++] = static_cast<char>(0x80 | (point >> 6 & 0x3f));
      encoded[size++] = static_cast<char>(0x80 | (point & 0x3f));
    }
    if (!bytes.append(encoded, size)) return false;
  }
  return true;
}

// Appends the WTF-8 `bytes` to `units` as UTF-16, a lone surrogate's three bytes as that unit; a
// byte that begins no sequence, or a sequence cut short, gives U+FFFD. False when the memory
// cannot be had.
template <class Unit>
[[nodiscard]] bool append_utf16(HeapArray<Unit>& units, std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    std::uint32_t point = lead;
    if (lead >= 0xf8) {
      length = 0;
    } else if (lead >= 0xf0) {
      length = 4;
      point = lead & 0x07u;
    } else if (lead >= 0xe0) {
      length = 3;
      point = lead & 0x0fu;
    } else if (lead >= 0xc0) {
      length = 2;
      point = lead & 0x1fu;
    } else if (lead >= 0x80) {
      length = 0;
    }
    for (std::size_t k = 1; length > 1 && k < length; ++k) {
      const unsigned next = i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0u;
      if ((next & 0xc0) != 0x80) {
        length = 0;
        break;
      }
      point = point << 6 | (next & 0x3fu);
    }
    if (length == 0) {
      point = 0xfffd;
      length = 1;
    }
    i += length;
    if (point >= 0x10000) {
      const Unit pair[2] = {static_cast<Unit>(0xd800 + ((point - 0x10000) >> 10)),
                            static_cast<Unit>(0xdc00 + ((point - 0x10000) & 0x3ff))};
      if (!units.append(pair, 2)) return false;
    } else {
      const auto unit = static_cast<Unit>(point);
      if (!units.append(&unit, 1)) return false;
    }
  }
  return true;
}

}  // namespace readme
