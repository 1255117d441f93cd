// The turning of Windows's names, UTF-16 units that need not pair, into bytes and back. Windows
// alone makes such names, and wine cannot: a lone surrogate is met only on a real Windows, so the
// conversion is checked here too, where every build runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wtf8.hpp"

namespace readme {
namespace {

struct Name {
  const char* name;
  std::u16string units;
  std::string bytes;
};

class Wtf8 : public testing::TestWithParam<Name> {};

TEST_P(Wtf8, TurnsUnitsIntoBytesAndBack) {
  const Name& row = GetParam();
  HeapArray<char> bytes;
  ASSERT_TRUE(append_wtf8(bytes, row.units.data(), row.units.size()));
  EXPECT_EQ(std::string(bytes.text()), row.bytes);
  HeapArray<char16_t> units;
  ASSERT_TRUE(append_utf16(units, bytes.text()));
  EXPECT_EQ(std::u16string(units.begin(), units.end()), row.units);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Wtf8,
    testing::Values(
        Name{"Ascii", u"README.md", "README.md"},
        Name{"TwoBytes", u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        Name{"ThreeBytes", u"\u3042", "\xe3\x81\x82"},
        Name{"APair", u"\U0001f600", "\xf0\x9f\x98\x80"},
        Name{"AHighSurrogateAlone", std::u16string{u'a', char16_t{0xd800}, u'b'},
             "a\xed\xa0\x80"
             "b"},
        Name{"ALowSurrogateAlone", std::u16string{char16_t{0xdc00}, u'x'}, "\xed\xb0\x80x"},
        Name{"AHighSurrogateLast", std::u16string{u'x', char16_t{0xdbff}}, "x\xed\xaf\xbf"},
        Name{"TwoHighSurrogates", std::u16string{char16_t{0xd800}, char16_t{0xd800}},
             "\xed\xa0\x80\xed\xa0\x80"},
        Name{"ALowBeforeAHigh", std::u16string{char16_t{0xdc00}, char16_t{0xd800}},
             "\xed\xb0\x80\xed\xa0\x80"}),
    [](const auto& row) { return std::string(row.param.name); });

// Two names that differ only in how their surrogates pair never give the same bytes.
TEST(Wtf8, KeepsNamesThatDifferInTheirSurrogatesApart) {
  const std::vector<std::u16string> names = {
      std::u16string{char16_t{0xd83d}, char16_t{0xde00}}, std::u16string{char16_t{0xd83d}},
      std::u16string{char16_t{0xde00}}, std::u16string{char16_t{0xde00}, char16_t{0xd83d}},
      std::u16string{char16_t{0xfffd}}};
  std::vector<std::string> seen;
  for (const std::u16string& name : names) {
    HeapArray<char> bytes;
    ASSERT_TRUE(append_wtf8(bytes, name.data(), name.size()));
    for (const std::string& other : seen) EXPECT_NE(other, std::string(bytes.text()));
    seen.emplace_back(bytes.text());
  }
}

// Bytes that no name gave (a stray continuation byte, a sequence cut short) read as U+FFFD, one
// for each byte that begins nothing.
TEST(Wtf8, ReadsBytesThatBeginNothingAsTheReplacementCharacter) {
  HeapArray<char16_t> units;
  ASSERT_TRUE(append_utf16(units,
                           "a\x80"
                           "b\xe3\x81"));
  EXPECT_EQ(std::u16string(units.begin(), units.end()),
            (std::u16string{u'a', char16_t{0xfffd}, u'b', char16_t{0xfffd}, char16_t{0xfffd}}));
}

}  // namespace
}  // namespace readme
