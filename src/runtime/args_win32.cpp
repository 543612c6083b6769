#include <windows.h>

#include "runtime/args.h"
#include "runtime/wide_win32.h"

namespace tapetone {

namespace {

// The elements of the command line that Windows handed over; the first is the
// program's name.
std::vector<std::wstring> elements() {
  const wchar_t* line = GetCommandLineW();
  return split_command_line(line ? line : L"");
}

}  // namespace

void arguments_take(int, char**) {}

int argument_count() {
  const size_t n = elements().size();
  return n > 1 ? static_cast<int>(n - 1) : 0;
}

std::string first_argument() {
  const std::vector<std::wstring> e = elements();
  return e.size() > 1 ? narrow_path(e[1]) : std::string();
}

}  // namespace tapetone
