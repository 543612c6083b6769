// The real executable on real files: what a user sees and what lands on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "util.h"

namespace tapetone::test {
namespace {

// True when `samples` stand in `wav` at `offset`.
bool at(const Bytes& wav, size_t offset, const Bytes& samples) {
  // The size test comes first, so that std::equal cannot read past the end of a file that came out
  // too short.
  return offset + samples.size() <= wav.size() &&
         std::equal(samples.begin(), samples.end(), wav.begin() + long(offset));
}

// The offsets add up from the cycle lengths: the first leader ends at 44 + 196,656 = 196,700, the
// 235 fill bytes of 144 samples run from 200,140 to 233,980, and the 1,900 gap samples end at
// 235,880. A change to any length in the format moves all the offsets after it.
TEST(Cli, WorkedExampleHasItsSectionsAtTheirOffsets) {
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  ASSERT_EQ(run_tapetone({"game.bin"}, {.cwd = dir.path()}).status, 0);
  const Bytes wav = read_file(dir / "game.wav");
  ASSERT_EQ(wav.size(), 433400u);
  EXPECT_EQ(Bytes(wav.begin() + 4, wav.begin() + 8), (Bytes{0xF0, 0x9C, 0x06, 0x00}));  // 433,392
  EXPECT_EQ(Bytes(wav.begin() + 40, wav.begin() + 44), (Bytes{0xCC, 0x9C, 0x06, 0x00}));
  const Bytes leader = cycles(std::string(6145, 'L') + "S");
  EXPECT_TRUE(at(wav, 44, leader));
  EXPECT_TRUE(at(wav, 196700,
                 cycles("LLSLLSSS"
                        "LLSLLSSS"
                        "LLSLLSSS"
                        "LLSLLSSS"
                        "LLLLSSLS")));
  EXPECT_TRUE(at(wav, 200140, cycles("SSSSSLSS")));        // the first fill byte, 0x20
  EXPECT_TRUE(at(wav, 233980 - 144, cycles("SSSSSLSS")));  // the last one
  // The count runs 16 samples into the second leader, whose first cycle starts with a low half:
  // 1,900 + 16 = 1,916 zeros.
  EXPECT_EQ(std::count(wav.begin() + 233980, wav.begin() + 235880 + 16, 0), 1916);
  EXPECT_TRUE(at(wav, 235880, leader));
  // Length 3 gives 3 + 1 and 0 + 1 as count bytes; with one bit set in each they take 2 * 144 =
  // 288 samples, so the payload starts at 432,824.
  EXPECT_TRUE(at(wav, 432536,
                 cycles("SSLSSSSS"
                        "LSSSSSSS")));  // count bytes 0x04, 0x01
  EXPECT_TRUE(at(wav, 432824,
                 cycles("SSSSSSSS"
                        "LLLLLLLL"
                        "LSLSLSLS")));  // 00 FF 55, to the end
}

TEST(Cli, ControlBytesOfTheNameReachATerminalAsQuestionMarks) {
  TempDir dir;
  // The literal is split because a hex escape takes every hex digit after it: unsplit, \x07 would
  // swallow the A and B, and \x9B the C and D.
  const std::string name =
      "\x1B[2J\x07"
      "AB\x9B"
      "CD";
  write_file(dir / "game.bin", make_image(name, 0x1234, 3, {}));
  const RunResult tty = run_tapetone({"game.bin"}, {.cwd = dir.path(), .out = Stream::terminal});
  EXPECT_EQ(tty.status, 0);
  EXPECT_EQ(tty.out, "Saving \"?[2J?AB?CD\" O 1234 0003");
  // Only a terminal gets the replacements; a pipe receives the ten name bytes unchanged.
  const RunResult pipe = run_tapetone({"game.bin"}, {.cwd = dir.path()});
  EXPECT_EQ(pipe.out, "Saving \"" + name + "\" O 1234 0003");
}

// Of the 40,000 bytes only 32,768 fit the image buffer, so 32,510 payload bytes are 0xFF and the
// other 33,025 of the 65,535 read as zero. The WAV file comes to 12,983,800 bytes, exactly
// BUF_SIZE, so any sample more would overrun BUF.
TEST(Cli, LargestImageKeepsTheFormulaAndReadsZeroPastTheBuffer) {
  TempDir dir;
  const Bytes image(40000, 0xFF);
  write_file(dir / "big.bin", image);
  const RunResult r = run_tapetone({dir / "big.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Saving \"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\" O FFFF FFFF");
  const Bytes wav = read_file(dir / "big.wav");
  EXPECT_EQ(wav.size(), expected_wav_size(image));
  EXPECT_EQ(tape_mismatch(wav, image), "");
}

TEST(Cli, WithoutAnArgumentPrintsTheUsage) {
  TempDir dir;
  const RunResult r = run_tapetone({}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  // The usage text goes to standard output, although the status is 1.
  EXPECT_EQ(r.out, "\r\nusage: tapetone filename\r\n\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(Cli, NoFileAtThePathIsFileNotFound) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.bin");
  // The link itself exists but its target does not, and that too must count as no file.
  symlink("nowhere.bin", (dir / "dangling.bin").c_str());
  write_file(dir / "a*.bin", kExample);  // wildcard paths never count as files,
  write_file(dir / "a?.bin", kExample);  // even where such a file exists
  const std::vector<std::string> before = files_in(dir.path());
  for (const char* path : {"missing.bin", "folder.bin", "dangling.bin", "", "a*.bin", "a?.bin"}) {
    const RunResult r = run_tapetone({path}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.out, "File not found\r\n") << path;
    EXPECT_EQ(r.err, "") << path;
  }
  // An unchanged listing shows that the failed runs left no output file behind.
  EXPECT_EQ(files_in(dir.path()), before);
}

// The expected names drop the last four characters, whatever they are, and add .wav: "mygame"
// becomes "my.wav", and a name of four characters or fewer leaves just ".wav".
TEST(Cli, OutputPathIsDerivedFromTheInputPath) {
  struct Case {
    std::string input;
    std::string output;
  } cases[] = {
      {"game.bin", "game.wav"},
      {"sub/prog.tap", "sub/prog.wav"},
      {"mygame", "my.wav"},
      {"abcd", ".wav"},
      {"x", ".wav"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, as two of them write ".wav" and a leftover could hide a
    // missing output.
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    write_file(dir / c.input, kExample);
    // The second argument names no existing file; the run must succeed without looking at it.
    const RunResult r = run_tapetone({c.input, "ignored.bin"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_EQ(tape_mismatch(read_file(dir / c.output), kExample), "") << c.input;
  }
}

TEST(Cli, LinksAndLongPathsConvert) {
  TempDir dir;
  std::string deep = dir.path();
  // Six levels of 61 characters each add 366, which puts the path above 360 wherever the temporary
  // directory lies.
  for (int k = 0; k < 6; ++k) {
    deep += "/" + std::string(60, char('a' + k));
    std::filesystem::create_directory(deep);
  }
  ASSERT_GT(deep.size(), 360u);
  write_file(deep + "/game.bin", kExample);
  EXPECT_EQ(run_tapetone({deep + "/game.bin"}).status, 0);
  EXPECT_EQ(tape_mismatch(read_file(deep + "/game.wav"), kExample), "");

  symlink((deep + "/game.bin").c_str(), (dir / "link.bin").c_str());
  EXPECT_EQ(run_tapetone({"link.bin"}, {.cwd = dir.path()}).status, 0);
  // The output is named after the link and lands beside it, not beside the file it points to.
  EXPECT_EQ(tape_mismatch(read_file(dir / "link.wav"), kExample), "");
}

TEST(Cli, AnExistingOutputFileIsReplaced) {
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  // Longer than the 433,400 bytes of the new output, so a file overwritten without being truncated
  // would keep a tail of 0x77.
  write_file(dir / "game.wav", Bytes(600000, 0x77));
  EXPECT_EQ(run_tapetone({"game.bin"}, {.cwd = dir.path()}).status, 0);
  EXPECT_EQ(tape_mismatch(read_file(dir / "game.wav"), kExample), "");
}

// In the first two cases the derived path equals the input path. In the link cases the names
// differ but lead to one file, so comparing path texts alone would not catch them.
TEST(Cli, RefusesToReplaceTheInputWithItsOwnOutput) {
  struct Case {
    const char* what;
    std::string input;
    void (*prepare)(const TempDir&);
  } cases[] = {
      {"the same path", "song.wav", [](const TempDir&) {}},
      {"the path .wav", ".wav", [](const TempDir&) {}},
      {"a hard link", "game.bin",
       [](const TempDir& d) { link((d / "game.bin").c_str(), (d / "game.wav").c_str()); }},
      {"a symbolic link", "game.bin",
       [](const TempDir& d) { symlink("game.bin", (d / "game.wav").c_str()); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / c.input, kExample);
    // Runs after the input is written, because link() needs an existing file.
    c.prepare(dir);
    const std::vector<std::string> before = files_in(dir.path());
    const RunResult r = run_tapetone({c.input}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "Output file is the input file\r\n") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    // Creating the output truncates it, so the refusal has to come before that for the input to
    // survive.
    EXPECT_EQ(read_file(dir / c.input), kExample) << c.what;
    EXPECT_EQ(files_in(dir.path()), before) << c.what;
  }
}

}  // namespace
}  // namespace tapetone::test
