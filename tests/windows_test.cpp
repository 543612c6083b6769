// tapetone.exe as a real Windows process (under wine): its own output, the
// command line as Windows hands it over, names, sharing and faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "util.h"
#include "util_win32.h"

namespace tapetone::test {
namespace {

// Runs the real program in fresh temporary directories and checks its exit status, its standard
// output, its failure report and the files it leaves. run_command_line serves where the exact text
// of the command line matters, run_tapetone where quoted arguments will do. A WAV file that was
// made is compared with its input through tape_mismatch, and a failure is read through
// report_message or report_lines. Held objects keep a file open in the test process, so they have
// to live until the run is over.
TEST(Windows, TheCommandLineIsSplitByItsOwnRule) {
  struct Case {
    const char* what;
    std::string arguments;  // as they follow the program's quoted name
    std::string output;     // the file that must be made
  } cases[] = {
      {"a vertical tab separates", "\vgame.bin", "game.wav"},
      {"a control character separates", "\x01game.bin\x1Fignored", "game.wav"},
      {"a backslash is nothing special", " sub\\\"game.bin\"", "sub/game.wav"},
      {"quotes join and are dropped", " my\" \"game.bin other", "my game.wav"},
  };
  // In the third case the text is ` sub\"game.bin"`: the backslash stays as a path separator and
  // the quotes go, which gives sub\game.bin. The usual C runtime rule would read \" as a literal
  // quote.
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(std::filesystem::u8path(dir / "sub"));
    // The three inputs lead to different output names, so the file that appears shows how the line
    // was split.
    write_file(dir / "game.bin", kExample);
    write_file(dir / "sub/game.bin", kExample);
    write_file(dir / "my game.bin", kExample);
    const RunResult r = run_command_line(c.arguments, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, kProgress) << c.what;
    // Ends the test here, before a missing file would be read.
    ASSERT_TRUE(exists(dir / c.output)) << c.what;
    EXPECT_EQ(tape_mismatch(read_file(dir / c.output), kExample), "") << c.what;
  }
}

TEST(Windows, NoArgumentOrNoFileEndsWithStatus1) {
  TempDir dir;
  std::filesystem::create_directory(std::filesystem::u8path(dir / "folder.bin"));
  write_file(dir / "ab.bin", kExample);
  const struct {
    std::string arguments;
    std::string out;
  } cases[] = {
      {"", "\r\nusage: tapetone filename\r\n\r\n"},
      {" \t ", "\r\nusage: tapetone filename\r\n\r\n"},
      {" \"\" ab.bin", "File not found\r\n"},  // the empty path
      {" missing.bin", "File not found\r\n"},
      {" folder.bin", "File not found\r\n"},
      {" a?.bin", "File not found\r\n"},
      {" a*.bin", "File not found\r\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_command_line(c.arguments, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.arguments;
    EXPECT_EQ(r.out, c.out) << c.arguments;
    EXPECT_EQ(r.err, "") << c.arguments;
  }
  // ab.bin matches both wildcard patterns and also follows the empty argument, so an ab.wav would
  // mean that a pattern was expanded or the empty path skipped.
  EXPECT_FALSE(exists(dir / "ab.wav"));
}

TEST(Windows, NamesOutsideTheCodePageConvert) {
  struct Case {
    std::string input, output;
  } cases[] = {
      {"igra\xC4\x8D.bin", "igra\xC4\x8D.wav"},                  // c caron: not in code page 1252
      {"\xE2\x82\xAC\xC3\xA9.bin", "\xE2\x82\xAC\xC3\xA9.wav"},  // euro, e acute: in it
      {"abc\xC3\xA9", ".wav"},         // four characters, four bytes of the code page
      {"x\xCE\xB1\xCE\xB2", "x.wav"},  // alpha, beta: the four UTF-8 bytes are dropped
  };
  // The last four bytes of the name make way for ".wav", whatever they are. "abc" with e acute is
  // four bytes in the code page, so nothing is left before the suffix; "x" with alpha and beta is
  // five bytes in UTF-8, which leaves "x".
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / c.input, kExample);
    const RunResult r = run_tapetone({c.input}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << c.output;
    ASSERT_TRUE(exists(dir / c.output)) << c.output;
    EXPECT_EQ(tape_mismatch(read_file(dir / c.output), kExample), "") << c.output;
  }
}

TEST(Windows, ACutInsideACharacterFailsAndMakesNoOtherName) {
  TempDir dir;
  const std::string input = "a\xC4\x8Dxyz";  // its first two bytes end inside c caron
  write_file(dir / input, kExample);
  const RunResult r = run_tapetone({input}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 217);
  // The progress line is out already, so the failure comes with the output file and not with the
  // input.
  EXPECT_EQ(r.out, kProgress);
  EXPECT_EQ(report_message(r), "EInOutError: Unknown Run-Time error : 123");
  // The one name left is the input: no file was made under a changed or shortened name.
  EXPECT_EQ(files_in(dir.path()).size(), 1u);
}

TEST(Windows, PathsPast260CharactersConvert) {
  TempDir dir;
  std::string deep = dir.path();
  // Each level adds a separator and 60 letters, so five add 305 characters to the temporary
  // directory's path.
  for (int k = 0; k < 5; ++k) deep += "\\" + std::string(60, char('a' + k));
  ASSERT_GT(deep.size(), 300u);
  make_directories(deep);
  // The test's own file access needs the long-path prefix; the program below gets the plain path
  // and has to cope by itself.
  write_file("\\\\?\\" + deep + "\\game.bin", kExample);
  const RunResult r = run_tapetone({deep + "\\game.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tape_mismatch(read_file("\\\\?\\" + deep + "\\game.wav"), kExample), "");
}

TEST(Windows, AFileHeldForWritingIsAccessDenied) {
  // The holder shares everything, so a refusal can only come from the sharing that the program
  // itself asks for: it puts up with another reader but not with a writer.
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    const char* what;
    const char* held;
    DWORD access;
    int status;
  } cases[] = {
      {"input held for writing", "game.bin", GENERIC_WRITE, 217},
      {"input held for reading", "game.bin", GENERIC_READ, 0},
      {"output held for writing", "game.wav", GENERIC_WRITE, 217},
      {"output held for reading", "game.wav", GENERIC_READ, 0},
  };
  const Bytes old_output(1000, 0x77);
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "game.bin", kExample);
    write_file(dir / "game.wav", old_output);
    const Held held(dir / c.held, c.access, kAll);
    ASSERT_TRUE(held.ok()) << c.what;
    const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(read_file(dir / "game.bin"), kExample) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(tape_mismatch(read_file(dir / "game.wav"), kExample), "") << c.what;
      continue;
    }
    EXPECT_EQ(report_message(r), "EInOutError: Access denied") << c.what;
    // The old 1000 bytes must survive, so a refused output file is neither emptied nor partly
    // written.
    EXPECT_EQ(read_file(dir / "game.wav"), old_output) << c.what;
    // A held input fails before the progress line is printed, a held output only after it.
    EXPECT_EQ(r.out, std::string(c.held) == "game.wav" ? kProgress : "") << c.what;
  }
}

TEST(Windows, ReportNamesTheFailingRoutine) {
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  const Held held(dir / "game.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 217);
  const std::vector<std::string> lines = report_lines(r.err);
  ASSERT_GE(lines.size(), 4u);
  std::string routine, file;
  // lines[0] is the header and lines[1] the class name and message, so the trace starts at
  // lines[2] with the innermost routine.
  EXPECT_TRUE(is_trace_line(lines[2], &routine, &file)) << lines[2];
  EXPECT_EQ(routine, "LOADBIN");
  EXPECT_EQ(file, "src/converter/image.cpp");
  EXPECT_GE(lines.size(), 6u) << "callers from the stack walk";
}

TEST(Windows, StandardOutputThatCannotTakeTheTextIsDiskFull) {
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  for (Stream how : {Stream::full, Stream::closed, Stream::broken_pipe}) {
    const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path(), .out = how});
    EXPECT_EQ(r.status, 217) << int(how);
    EXPECT_EQ(report_message(r), "EInOutError: Disk Full") << int(how);
    // Without arguments the run would print its usage and end with 1; when that text cannot be
    // written either, the status is 217.
    const RunResult usage = run_tapetone({}, {.cwd = dir.path(), .out = how});
    EXPECT_EQ(usage.status, 217) << int(how);
  }
}

TEST(Windows, WithNowhereToReportTheRunStillEndsAtOnce) {
  TempDir dir;
  write_file(dir / "game.bin", kExample);
  const Held held(dir / "game.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  for (Stream how : {Stream::closed, Stream::full, Stream::broken_pipe}) {
    const RunResult r = run_tapetone({"game.bin"}, {.cwd = dir.path(), .err = how});
    EXPECT_EQ(r.status, 217) << int(how);
    // Well below the 30 s after which run_line ends a process, so a run that hangs fails here too.
    EXPECT_LT(r.seconds, 10) << int(how);
    // The held input fails before any progress line, and the report must not turn up on standard
    // output instead.
    EXPECT_EQ(r.out, "") << int(how);
  }
}

TEST(Windows, RefusesToReplaceTheInputWithItsOwnOutput) {
  TempDir dir;
  write_file(dir / "song.wav", kExample);
  // Replacing the last four characters of song.wav gives the same name again. The other two
  // spellings name the same file, which a plain comparison of texts would miss.
  for (const char* input : {"song.wav", "SONG.WAV", "./song.wav"}) {
    const RunResult r = run_tapetone({input}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_EQ(r.out, "Output file is the input file\r\n") << input;
    EXPECT_EQ(read_file(dir / "song.wav"), kExample) << input;
  }
}

}  // namespace
}  // namespace tapetone::test
