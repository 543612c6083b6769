// The image's file name from the tape name.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/report.h"

namespace tapetone::decode {
namespace {

TEST(FileStem, FromTheTapeName) {
  const struct {
    const char name[NAME_SIZE + 1];
    const char* stem;
  } rows[] = {
      {"HELLO     ", "HELLO"},
      {"GAME.v2-x_", "GAME.v2-x_"},
      {"A B/C\\D   ", "A_B_C_D"},
      {"          ", "noname"},
      {"\x01\x02\x03       ", "___"},
      {"..        ", "_."},
      {"\xC4\xE9 q     ", "___q"},
      {"trail \t   ", "trail__"},
      // No hidden file, nothing an other program takes for an option.
      {".HIDDEN   ", "_HIDDEN"},
      {"-rf *     ", "_rf__"},
      {".         ", "_"},
      {"--        ", "_-"},
      {" .x       ", "_.x"},
      // Only a damaged image's name ends in .damaged.
      {"A.damaged ", "A_damaged"},
      {"B.DAMAGED ", "B_DAMAGED"},
      {"damaged   ", "damaged"},
      {".damaged  ", "_damaged"},
      {"A.damage  ", "A.damage"},
      {"x.damagedy", "x.damagedy"},
  };
  for (const auto& row : rows) {
    uint8_t name[NAME_SIZE];
    std::memcpy(name, row.name, NAME_SIZE);
    EXPECT_EQ(file_stem(name), row.stem) << row.name;
  }
  uint8_t zeros[NAME_SIZE] = {'A', 'B', 0, ' ', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(file_stem(zeros), "AB");
  uint8_t inner[NAME_SIZE] = {'A', 0, 'B', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(file_stem(inner), "A_B");
}

}  // namespace
}  // namespace tapetone::decode
