// The POSIX run-time services on their own: error translation, the failure test,
// the console buffer, the existence test and file access.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/files.h"
#include "util.h"

namespace tapetone {
namespace {

// The code depends on the operation as well as on the error. ENOENT is 2 when a file is opened for
// reading but 3 when one is created, and EIO becomes 161, 160 or 162 for a read, a write or a
// close. EINVAL and EAGAIN come through as their own numbers.
TEST(ErrorTranslation, MapsPlatformErrorsToResultCodes) {
  struct Case {
    int err;
    FileOp op;
    uint16_t code;
  } cases[] = {
      {ENOENT, FileOp::open_for_reading, 2},
      {ENOENT, FileOp::create_for_writing, 3},
      {ENOTDIR, FileOp::open_for_reading, 3},
      {ENAMETOOLONG, FileOp::create_for_writing, 3},
      {EMFILE, FileOp::open_for_reading, 4},
      {ENFILE, FileOp::create_for_writing, 4},
      {EACCES, FileOp::open_for_reading, 5},
      {EPERM, FileOp::create_for_writing, 5},
      {EISDIR, FileOp::create_for_writing, 5},
      {ETXTBSY, FileOp::open_for_reading, 5},
      {EEXIST, FileOp::create_for_writing, 5},
      {EBADF, FileOp::close, 6},
      {ENOSPC, FileOp::block_write, 101},
      {EDQUOT, FileOp::block_write, 101},
      {EFBIG, FileOp::block_write, 101},
      {EROFS, FileOp::open_for_reading, 150},
      {EIO, FileOp::block_read, 161},
      {EIO, FileOp::block_write, 160},
      {EIO, FileOp::close, 162},
      {ENXIO, FileOp::open_for_reading, 152},
      {EINVAL, FileOp::block_read, EINVAL},
      {EAGAIN, FileOp::block_read, EAGAIN},
  };
  for (const Case& c : cases) EXPECT_EQ(translate_error(c.err, c.op), c.code) << c.err;
}

// EXPECT_EXIT runs the block in a child process, so neither the pending code 5 nor the exit
// reaches this one. The pattern has to match only part of the child's standard error: the message,
// CR LF, then two spaces, $ and 16 upper-case hex digits.
TEST(FailureTest, ReportsOnStandardErrorAndHaltsWith217) {
  EXPECT_EXIT(
      {
        io_result = 5;
        failure_test();
      },
      ::testing::ExitedWithCode(217), "EInOutError: Access denied\r\n  \\$[0-9A-F]{16}  ");
}

// Standard output as a test sees it: each write-out, and how much it will take.
std::vector<std::string> writes;
long accept = -2;  // -2: all of it; otherwise the count taken (-1 a failure)

// Records the request before answering it, so a refused or short write-out still shows in writes.
long sink(const uint8_t* bytes, size_t count) {
  writes.emplace_back(reinterpret_cast<const char*>(bytes), count);
  return accept == -2 ? long(count) : accept;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    writes.clear();
    accept = -2;
    io_result = 0;
    console_redirect(sink, false);
  }
  // io_result outlives the fixture, and a later test that expects 0 without clearing it first
  // would see a code left here.
  void TearDown() override { io_result = 0; }
};

TEST_F(Console, EveryStatementEndWritesOutInOneRequest) {
  write_text_cp("Saving");
  // write_text_cp only holds the text; the sink sees it when the statement ends. write_line below
  // needs no statement_end of its own.
  EXPECT_TRUE(writes.empty());
  statement_end();
  write_line("File not found");
  write_line();
  EXPECT_EQ(writes, (std::vector<std::string>{"Saving", "File not found\r\n", "\r\n"}));
  statement_end();  // nothing held: nothing written
  EXPECT_EQ(writes.size(), 3u);
  EXPECT_EQ(io_result, 0);
}

TEST_F(Console, ALongTextGoesOutIn256ByteBuffers) {
  // 600 bytes make two full buffers and a rest: 256 + 256 + 88.
  write_text_cp(std::string(600, 'x'));
  statement_end();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].size(), 256u);
  EXPECT_EQ(writes[1].size(), 256u);
  EXPECT_EQ(writes[2].size(), 88u);
}

TEST_F(Console, AFailedOrShortWriteOutLeaves101) {
  // With its CR LF the line is 16 bytes, so an error, nothing taken and 3 bytes taken must each
  // count as a failed write-out.
  for (long taken : {-1L, 0L, 3L}) {
    accept = taken;
    write_line("File not found");
    EXPECT_EQ(io_result, 101) << taken;
    io_result = 0;
    accept = -2;
    writes.clear();
    // The sink takes everything again, so bytes still held from the failed line would show up
    // here.
    statement_end();
    EXPECT_TRUE(writes.empty()) << "the failed bytes are dropped";
  }
}

TEST_F(Console, ControlBytesOfAFileShowAsQuestionMarksOnlyOnATerminal) {
  // The explicit count of 21 keeps the string from ending at the embedded NUL.
  const std::string line = std::string("Saving \"\x1B]0;x\x07\0\x7F\x9F\xA0\xFFOK", 21);
  write_text_cp(line);
  statement_end();
  console_redirect(sink, true);
  write_text_cp(line);
  statement_end();
  write_line("\x1B");  // literal texts are never converted
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], line);
  EXPECT_EQ(writes[1], "Saving \"?]0;x???\?\xA0\xFFOK");
  EXPECT_EQ(writes[2], "\x1B\r\n");
}

TEST(FileExists, TrueForFilesAndLinksToThemOnly) {
  test::TempDir dir;
  test::write_file(dir / "file", {1});
  test::write_file(dir / "locked", {1});
  chmod((dir / "locked").c_str(), 0);
  mkdir((dir / "folder").c_str(), 0755);
  // A relative target is resolved from the directory holding the link, so the current directory
  // does not matter. Nothing named gone is made.
  symlink("file", (dir / "link").c_str());
  symlink("folder", (dir / "folderlink").c_str());
  symlink("gone", (dir / "dangling").c_str());
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {dir / "file", true},        {dir / "locked", true},
      {dir / "link", true},        {dir / "folder", false},
      {dir / "folderlink", false}, {dir / "dangling", false},
      {dir / "missing", false},    {"", false},
      {dir / "fil?", false},       {dir / "*", false},
      {dir / "file/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(file_exists(c.path), c.exists) << c.path;
}

TEST(FileAccess, FailedOperationsLeaveTheirCodes) {
  test::TempDir dir;
  mkdir((dir / "folder").c_str(), 0755);
  test::write_file(dir / "plain", {1});
  struct Case {
    const char* what;
    std::string path;
    bool create;
    uint16_t code;
  } cases[] = {
      {"open a missing file", dir / "missing", false, 2},
      {"create in a missing directory", dir / "none/x.wav", true, 3},
      {"create a directory", dir / "folder", true, 5},
      {"open below a file", dir / "plain/x", false, 3},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a code left by the previous one cannot pass for this one's.
    io_result = 0;
    FileVar f;
    assign_file(f, c.path);
    c.create ? create_for_writing(f) : open_for_reading(f);
    EXPECT_EQ(io_result, c.code) << c.what;
    EXPECT_EQ(f.handle, -1) << c.what;
  }
  io_result = 0;
}

TEST(FileAccess, ReadTakesOneRequestAndShortIsNoFailure) {
  test::TempDir dir;
  test::write_file(dir / "small", test::Bytes(1000, 0x42));
  FileVar f;
  assign_file(f, dir / "small");
  open_for_reading(f);
  uint8_t buffer[32768] = {};
  // Starts at a value no successful read gives, so a block_read that left it alone would be
  // noticed.
  int32_t got = -1;
  block_read(f, buffer, sizeof buffer, got);
  close_file(f);
  EXPECT_EQ(io_result, 0);
  EXPECT_EQ(got, 1000);
  EXPECT_EQ(f.handle, -1);
}

}  // namespace
}  // namespace tapetone
