// The failure report as every platform shows it: the message table and the
// report's lines.
#include <gtest/gtest.h>

#include "runtime/failure.h"
#include "util.h"

namespace tapetone {
namespace {

// Codes without a text of their own fall back to EInOutError and a message that carries the
// number, padded with zeros to at least three digits: 7 shows as 007, while 1224 keeps its four
// digits.
TEST(MessageTable, NamesClassAndMessage) {
  struct Case {
    uint16_t code;
    const char* class_name;
    const char* message;
  } cases[] = {
      {1, "EOutOfMemory", "Out of memory"},
      {2, "EInOutError", "File not found"},
      {3, "EInOutError", "Invalid filename"},
      {4, "EInOutError", "Too many open files"},
      {5, "EInOutError", "Access denied"},
      {6, "EInOutError", "Invalid file handle"},
      {15, "EInOutError", "Invalid drive specified"},
      {100, "EInOutError", "Read past end of file"},
      {101, "EInOutError", "Disk Full"},
      {102, "EInOutError", "File not assigned"},
      {103, "EInOutError", "File not open"},
      {104, "EInOutError", "File not open for input"},
      {105, "EInOutError", "File not open for output"},
      {106, "EInOutError", "Invalid input"},
      {203, "EOutOfMemory", "Out of memory"},
      {204, "EInvalidPointer", "Invalid pointer operation"},
      {7, "EInOutError", "Unknown Run-Time error : 007"},
      {33, "EInOutError", "Unknown Run-Time error : 033"},
      {150, "EInOutError", "Unknown Run-Time error : 150"},
      {1224, "EInOutError", "Unknown Run-Time error : 1224"},
  };
  for (const Case& c : cases) {
    const ErrorText e = error_for_code(c.code);
    EXPECT_EQ(e.class_name, c.class_name) << c.code;
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(e.message, c.message) << c.code;
  }
}

TEST(FailureReport, HasTheLineStructure) {
  const uintptr_t callers[18] = {0x1111, 0x2222, 3,  4,  5,  6,  7,  8,  9,
                                 10,     11,     12, 13, 14, 15, 16, 17, 18};
  // The address has 12 hex digits and is printed padded to 16. It appears twice: in the headline
  // and again on the site's own line.
  FailureSite site{0x55E1D2C3B4A0, "BINARYWRITEDATA", 41, "src/signal/blocks.cpp"};
  // The count of 2, not the array's size, decides how many callers are listed.
  EXPECT_EQ(failure_report(5, site, callers, 2).view(),
            "An unhandled exception occurred at $000055E1D2C3B4A0:\r\n"
            "EInOutError: Access denied\r\n"
            "  $000055E1D2C3B4A0  BINARYWRITEDATA,  line 41 of src/signal/blocks.cpp\r\n"
            "  $0000000000001111\r\n"
            "  $0000000000002222\r\n"
            "\r\n");
  const std::vector<std::string> lines =
      test::report_lines(std::string(failure_report(101, {}, callers, 18).view()));
  ASSERT_EQ(lines.size(), 2u + 1 + 16 + 1);    // at most 16 callers
  // An empty site still takes its line, as a zero address with no routine, so the callers keep
  // their place from the fourth line on.
  EXPECT_EQ(lines[2], "  $0000000000000000");  // no routine known
  EXPECT_EQ(lines.back(), "");
}

}  // namespace
}  // namespace tapetone
