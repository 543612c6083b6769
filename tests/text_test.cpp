/*
 * Checks the text helpers by tables: hexadecimal numbers, and leading parts and lengths counted in
 * bytes.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

namespace tapetone {
namespace {

// The digit count is a minimum, so 0x12345 keeps five digits when four are asked for, and -1 shows
// its full 32 bits.
TEST(HexText, ZeroFillsToTheMinimumAndCutsNothing) {
  struct Case {
    int32_t value;
    int digits;
    const char* text;
  } cases[] = {
      {0, 4, "0000"},        {0x1234, 4, "1234"}, {0xFFFF, 4, "FFFF"}, {0xABC, 4, "0ABC"},
      {0x12345, 4, "12345"}, {-1, 4, "FFFFFFFF"}, {0x7F, 1, "7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_text(c.value, c.digits), c.text) << c.value;
  EXPECT_EQ(hex_text(uint64_t{0x55E1D2C3B4A0}, 16), "000055E1D2C3B4A0");
}

// A count past the end gives the whole text and a negative one gives nothing. Embedded NULs count
// like other bytes.
TEST(LeadingPart, CountsBytesAndClampsTheCount) {
  struct Case {
    std::string text;
    int64_t count;
    std::string part;
  } cases[] = {
      {"abcdef", 2, "ab"},
      {"ab", 5, "ab"},
      {"ab", 0, ""},
      {"ab", -3, ""},
      {std::string("a\0b\0c", 5), 4, std::string("a\0b\0", 4)},
      {"\xC4\x8C\xC4\x8C", 3, "\xC4\x8C\xC4"},  // two characters, four bytes
  };
  for (const Case& c : cases) EXPECT_EQ(leading_part(c.text, c.count), c.part) << c.text;
  EXPECT_EQ(length(std::string("\0\0\0", 3)), 3);
  EXPECT_EQ(length(""), 0);
}

}  // namespace
}  // namespace tapetone
