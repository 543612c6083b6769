#include <windows.h>

#include <cstdio>
#include <new>

#include "runtime/failure.h"

#include "runtime/console.h"
#include "runtime/text.h"

namespace tapetone {

uint16_t io_result = 0;

namespace {

constexpr int kMaxCallers = 16;
constexpr int kAddressDigits = 2 * sizeof(void*);

std::string address_text(uintptr_t address) {
  return hex_text(static_cast<uint64_t>(address), kAddressDigits);
}

}  // namespace

ErrorText error_for_code(uint16_t code) {
  switch (code) {
    case 1:
    case 203:
      return {"EOutOfMemory", "Out of memory"};
    case 2:
      return {"EInOutError", "File not found"};
    case 3:
      return {"EInOutError", "Invalid filename"};
    case 4:
      return {"EInOutError", "Too many open files"};
    case 5:
      return {"EInOutError", "Access denied"};
    case 6:
      return {"EInOutError", "Invalid file handle"};
    case 15:
      return {"EInOutError", "Invalid drive specified"};
    case 100:
      return {"EInOutError", "Read past end of file"};
    case 101:
      return {"EInOutError", "Disk Full"};
    case 102:
      return {"EInOutError", "File not assigned"};
    case 103:
      return {"EInOutError", "File not open"};
    case 104:
      return {"EInOutError", "File not open for input"};
    case 105:
      return {"EInOutError", "File not open for output"};
    case 106:
      return {"EInOutError", "Invalid input"};
    case 204:
      return {"EInvalidPointer", "Invalid pointer operation"};
  }
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(code));
  return {"EInOutError", std::string("Unknown Run-Time error : ") + digits};
}

std::string failure_report(uint16_t code, const FailureSite& site, const uintptr_t* callers,
                           int caller_count) {
  const ErrorText error = error_for_code(code);
  std::string report = "An unhandled exception occurred at $" + address_text(site.address) +
                       ":\r\n" + error.class_name + ": " + error.message + "\r\n";
  report += "  $" + address_text(site.address);
  if (!site.routine.empty() && site.line != 0) {
    report += "  ";
    report += site.routine;
    report += ",  line " + std::to_string(site.line) + " of ";
    report += site.file;
  }
  report += "\r\n";
  if (caller_count > kMaxCallers) caller_count = kMaxCallers;
  for (int k = 0; k < caller_count; ++k) report += "  $" + address_text(callers[k]) + "\r\n";
  report += "\r\n";
  return report;
}

// Kept out of line so that its return address lies in the failing statement's routine.
[[gnu::noinline]] void failure_test(const char* routine, unsigned line, const char* file) {
  if (io_result == 0) return;
  const uint16_t code = io_result;
  io_result = 0;
  // A failure while reporting (memory for the report's text) ends the run at once.
  static bool reporting = false;
  if (reporting) ExitProcess(EXIT_FAILURE_REPORT);
  reporting = true;

  FailureSite site;
  site.address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  site.routine = routine;
  site.line = line;
  site.file = file;

  // Frame 0 is this routine and frame 1 the failing one: the callers follow.
  void* frames[kMaxCallers];
  const int depth = RtlCaptureStackBackTrace(2, kMaxCallers, frames, nullptr);
  uintptr_t callers[kMaxCallers];
  int caller_count = 0;
  for (int k = 0; k < depth; ++k) callers[caller_count++] = reinterpret_cast<uintptr_t>(frames[k]);

  write_report(failure_report(code, site, callers, caller_count));
  halt(EXIT_FAILURE_REPORT);
}

void halt(int status) {
  console_exit_flush();
  ExitProcess(static_cast<UINT>(status));
}

void runtime_start() {
  // A missing or unreadable medium fails its call instead of asking the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::set_new_handler([] {
    io_result = 203;
    failure_test();
  });
}

}  // namespace tapetone
