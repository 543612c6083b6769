// Failure reporting and exit status: the failure test that follows every file and
// console operation, the message table, the failure report and the halt.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/io_result.h"

namespace tapetone {

// The exit statuses of the program.
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_FAILURE_REPORT = 217;

// Class name and message shown for an I/O result code. Fixed storage: a run short
// of memory must still be able to say so.
struct ErrorText {
  std::string_view class_name;
  char message[40];
};
ErrorText error_for_code(uint16_t code);

// Where a failure was detected, as the report shows it.
struct FailureSite {
  uintptr_t address = 0;     // code address of the failing statement
  std::string_view routine;  // empty when not known
  unsigned line = 0;
  std::string_view file;
};

// A failure report, built in fixed storage; a report longer than that is cut.
struct ReportText {
  char bytes[2048];
  size_t size = 0;
  std::string_view view() const { return {bytes, size}; }
};

// The whole failure report for `code` at `site` with the return addresses of the
// active callers, innermost first (at most 16 are shown); every line ends in CR LF.
ReportText failure_report(uint16_t code, const FailureSite& site, const uintptr_t* callers,
                          int caller_count);

// The failure test: returns when io_result is 0. Otherwise clears it, writes the
// failure report for the calling statement (its routine, line and file are
// filled in by the compiler) to standard error and halts with 217.
void failure_test(const char* routine = __builtin_FUNCTION(), unsigned line = __builtin_LINE(),
                  const char* file = __builtin_FILE());

// Runs the exit sequence (standard output written out once more, unchecked) and
// ends the process with `status`. Closes and removes no data file.
[[noreturn]] void halt(int status);

}  // namespace tapetone
