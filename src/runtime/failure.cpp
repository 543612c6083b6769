#include "runtime/failure.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/console.h"
#include "runtime/platform.h"

namespace tapetone {

uint16_t io_result = 0;

namespace {

constexpr int kMaxCallers = 16;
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

}  // namespace

ErrorText error_for_code(uint16_t code) {
  ErrorText error{"EInOutError", {}};
  const char* message = nullptr;
  switch (code) {
    case 1:
    case 203:
      error.class_name = "EOutOfMemory";
      message = "Out of memory";
      break;
    case 2:
      message = "File not found";
      break;
    case 3:
      message = "Invalid filename";
      break;
    case 4:
      message = "Too many open files";
      break;
    case 5:
      message = "Access denied";
      break;
    case 6:
      message = "Invalid file handle";
      break;
    case 15:
      message = "Invalid drive specified";
      break;
    case 100:
      message = "Read past end of file";
      break;
    case 101:
      message = "Disk Full";
      break;
    case 102:
      message = "File not assigned";
      break;
    case 103:
      message = "File not open";
      break;
    case 104:
      message = "File not open for input";
      break;
    case 105:
      message = "File not open for output";
      break;
    case 106:
      message = "Invalid input";
      break;
    case 204:
      error.class_name = "EInvalidPointer";
      message = "Invalid pointer operation";
      break;
  }
  if (message)
    std::snprintf(error.message, sizeof error.message, "%s", message);
  else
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
  const int caller_count = failure_callers(callers, kMaxCallers);

  write_report(failure_report(code, site, callers, caller_count).view());
  halt(EXIT_FAILURE_REPORT);
}

void halt(int status) {
  console_exit_flush();
  end_process(status);
}

void runtime_start() {
  console_start();
  platform_start();
  std::set_new_handler([] {
    io_result = 203;
    failure_test();
  });
}

}  // namespace tapetone
