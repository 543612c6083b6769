#include "runtime/failure.h"

#include <cstdio>
#include <cstring>

#include "runtime/console.h"
#include "runtime/platform.h"

namespace tapetone {

namespace {

constexpr int kMaxCallers = 16;
// The stack walk's own frame, the failure test's and the failing routine's come
// before the callers.
constexpr int kSkippedFrames = 3;
constexpr int kAddressDigits = 2 * sizeof(void*);

// Appends to a report without taking memory; what does not fit is dropped.
void append(ReportText& report, std::string_view text) {
  const size_t room = sizeof report.bytes - report.size;
  const size_t n = text.size() < room ? text.size() : room;
  std::memcpy(report.bytes + report.size, text.data(), n);
  report.size += n;
}

void append_address(ReportText& report, uintptr_t address) {
  char digits[kAddressDigits];
  for (int k = kAddressDigits - 1; k >= 0; --k, address >>= 4)
    digits[k] = "0123456789ABCDEF"[address & 0xF];
  append(report, {digits, sizeof digits});
}

struct Message {
  uint16_t code;
  std::string_view class_name;
  const char* text;
};

// The codes with a message of their own; every other code is an EInOutError
// with the number in its message.
constexpr Message kMessages[] = {
    {io::insufficient_memory, "EOutOfMemory", "Out of memory"},
    {io::file_not_found, "EInOutError", "File not found"},
    {io::invalid_filename, "EInOutError", "Invalid filename"},
    {io::too_many_open_files, "EInOutError", "Too many open files"},
    {io::access_denied, "EInOutError", "Access denied"},
    {io::invalid_file_handle, "EInOutError", "Invalid file handle"},
    {io::invalid_drive, "EInOutError", "Invalid drive specified"},
    {io::read_past_end, "EInOutError", "Read past end of file"},
    {io::disk_full, "EInOutError", "Disk Full"},
    {io::file_not_assigned, "EInOutError", "File not assigned"},
    {io::file_not_open, "EInOutError", "File not open"},
    {io::not_open_for_input, "EInOutError", "File not open for input"},
    {io::not_open_for_output, "EInOutError", "File not open for output"},
    {io::invalid_input, "EInOutError", "Invalid input"},
    {io::out_of_memory, "EOutOfMemory", "Out of memory"},
    {io::invalid_pointer, "EInvalidPointer", "Invalid pointer operation"},
};

// Writes the failure report to standard error in one request; a failure here is
// not reported again.
void write_report(std::string_view report) {
  standard_error(reinterpret_cast<const uint8_t*>(report.data()), report.size());
}

}  // namespace

ErrorText error_for_code(uint16_t code) {
  ErrorText error{"EInOutError", {}};
  for (const Message& m : kMessages)
    if (m.code == code) {
      error.class_name = m.class_name;
      std::snprintf(error.message, sizeof error.message, "%s", m.text);
      return error;
    }
  std::snprintf(error.message, sizeof error.message, "Unknown Run-Time error : %03u",
                static_cast<unsigned>(code));
  return error;
}

ReportText failure_report(uint16_t code, const FailureSite& site, const uintptr_t* callers,
                          int caller_count) {
  const ErrorText error = error_for_code(code);
  ReportText report;
  append(report, "An unhandled exception occurred at $");
  append_address(report, site.address);
  append(report, ":\r\n");
  append(report, error.class_name);
  append(report, ": ");
  append(report, error.message);
  append(report, "\r\n  $");
  append_address(report, site.address);
  if (!site.routine.empty() && site.line != 0) {
    char line[16];
    std::snprintf(line, sizeof line, "%u", site.line);
    append(report, "  ");
    append(report, site.routine);
    append(report, ",  line ");
    append(report, line);
    append(report, " of ");
    append(report, site.file);
  }
  append(report, "\r\n");
  if (caller_count > kMaxCallers) caller_count = kMaxCallers;
  for (int k = 0; k < caller_count; ++k) {
    append(report, "  $");
    append_address(report, callers[k]);
    append(report, "\r\n");
  }
  append(report, "\r\n");
  return report;
}

// Kept out of line so that its return address lies in the failing statement's routine.
[[gnu::noinline]] void failure_test(const char* routine, unsigned line, const char* file) {
  if (io_result == 0) return;
  const uint16_t code = io_result;
  io_result = 0;
  // A failure while reporting ends the run at once.
  static bool reporting = false;
  if (reporting) end_process(EXIT_FAILURE_REPORT);
  reporting = true;

  FailureSite site;
  site.address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  site.routine = routine;
  site.line = line;
  site.file = file;

  uintptr_t callers[kMaxCallers];
  const int caller_count = return_addresses(callers, kSkippedFrames, kMaxCallers);

  write_report(failure_report(code, site, callers, caller_count).view());
  halt(EXIT_FAILURE_REPORT);
}

void halt(int status) {
  console_exit_flush();
  end_process(status);
}

}  // namespace tapetone
