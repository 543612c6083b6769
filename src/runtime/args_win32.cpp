// The command line on Windows: one text, split by the program itself.
#include <windows.h>

#include "runtime/platform.h"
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

int command_line_size(const EntryArguments&) {
  return static_cast<int>(elements().size());
}

std::string command_line_element(const EntryArguments&, int k) {
  return narrow_path(elements()[static_cast<size_t>(k)]);
}

}  // namespace tapetone
