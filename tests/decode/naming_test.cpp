// The image's file name from the tape name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "decode/cli/files.h"
#include "decode/report/report.h"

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

// The bytes of the file at `path`.
std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One program's image as it changes: written, replaced whole in place while it
// stays damaged, renamed when it becomes ok; a file someone else put in its
// place is never replaced or removed.
TEST(ProgramImage, ReplacedWholeOnlyWhereThisRunWroteIt) {
  char folder[] = "/tmp/tapetone-image-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  Naming naming;
  naming.dir = dir;
  Written image;
  std::string error;
  ASSERT_TRUE(write_program_image(naming, image, "GAME", ".damaged.bin", {1, 2, 3}, error))
      << error;
  EXPECT_EQ(image.path, dir + "/GAME.damaged.bin");
  // Still damaged, other bytes: the same name, the file replaced.
  ASSERT_TRUE(write_program_image(naming, image, "GAME", ".damaged.bin", {4, 5}, error)) << error;
  EXPECT_EQ(image.path, dir + "/GAME.damaged.bin");
  EXPECT_EQ(bytes_of(image.path), (std::vector<uint8_t>{4, 5}));
  // Ok: the ok name, the damaged file gone.
  ASSERT_TRUE(write_program_image(naming, image, "GAME", ".bin", {6}, error)) << error;
  EXPECT_EQ(image.path, dir + "/GAME.bin");
  EXPECT_NE(::access((dir + "/GAME.damaged.bin").c_str(), F_OK), 0);
  EXPECT_EQ(bytes_of(image.path), std::vector<uint8_t>{6});
  // Someone else's file where the image was: it stays, the image gets a name
  // of its own.
  ASSERT_EQ(::unlink(image.path.c_str()), 0);
  { std::ofstream(dir + "/GAME.bin") << "theirs"; }
  ASSERT_TRUE(write_program_image(naming, image, "GAME", ".bin", {7}, error)) << error;
  EXPECT_EQ(image.path, dir + "/GAME-2.bin");
  EXPECT_EQ(bytes_of(dir + "/GAME.bin"), (std::vector<uint8_t>{'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(bytes_of(image.path), std::vector<uint8_t>{7});
  // No temporary file is left.
  size_t files = 0;
  for (DIR* d = ::opendir(folder); d != nullptr;) {
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      ::closedir(d);
      break;
    }
    if (e->d_name[0] != '.') ++files;
    EXPECT_FALSE(std::string(e->d_name).starts_with(".tapetone")) << e->d_name;
  }
  EXPECT_EQ(files, 2u);
  for (const char* name : {"/GAME.bin", "/GAME-2.bin"}) ::unlink((dir + name).c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace tapetone::decode
