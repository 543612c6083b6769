// The real executable as every platform runs it: the worked examples, byte for
// byte and all it says, and the failures that every platform meets alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "util.h"

namespace tapetone::test {
namespace {

TEST(Conversion, TheWorkedExamplesComeOutByteForByte) {
  for (const WorkedExample& c : kWorkedExamples) {
    TempDir dir;
    write_file(dir / "game.bin", c.image);
    const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.line);  // the only output, with no line end
    EXPECT_EQ(r.err, "");
    const Bytes wav = read_file(dir / "game.wav");
    EXPECT_EQ(wav.size(), c.size);
    EXPECT_EQ(crc32(wav), c.crc);
    EXPECT_EQ(tape_mismatch(wav, c.image), "");
    EXPECT_EQ(read_file(dir / "game.bin"), c.image);  // the input is never written
  }
}

TEST(Conversion, AnOutputPathNamingADirectoryIsAccessDenied) {
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  const std::filesystem::path folder = std::filesystem::u8path(dir / "game.wav");
  std::filesystem::create_directory(folder);
  const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 217);
  EXPECT_EQ(r.out, kProgress);
  EXPECT_EQ(report_message(r), "EInOutError: Access denied");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace tapetone::test
