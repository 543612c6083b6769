// Standard output, standard error and the console on Windows.
#include <windows.h>

#include "runtime/platform.h"
#include "runtime/wide_win32.h"

namespace tapetone {

namespace {

// True when the console calls accept `h`: a console, not a pipe or a file.
bool is_console(HANDLE h) {
  DWORD mode;
  return GetConsoleMode(h, &mode) != 0;
}

// One write request to the standard handle `which`; false when it failed.
bool write_handle(DWORD which, const void* bytes, size_t count, DWORD& written) {
  const HANDLE h = GetStdHandle(which);
  written = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE &&
         WriteFile(h, bytes, static_cast<DWORD>(count), &written, nullptr);
}

}  // namespace

long standard_output(const uint8_t* bytes, size_t count) {
  DWORD written;
  if (!write_handle(STD_OUTPUT_HANDLE, bytes, count, written)) return -1;
  // A console with a multi-byte code page may count characters instead of bytes.
  if (written != count && is_console(GetStdHandle(STD_OUTPUT_HANDLE)) &&
      console_took_all({reinterpret_cast<const char*>(bytes), count}, written,
                       GetConsoleOutputCP()))
    return static_cast<long>(count);
  return static_cast<long>(written);
}

long standard_error(const uint8_t* bytes, size_t count) {
  DWORD written;
  if (!write_handle(STD_ERROR_HANDLE, bytes, count, written)) return -1;
  return static_cast<long>(written);
}

bool standard_output_is_terminal() {
  return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

// From the system code page into the console's output code page.
std::string terminal_text(std::string_view text) {
  return console_text(text, GetACP(), GetConsoleOutputCP());
}

// A closed standard handle is no number that a file could take: nothing to do.
void console_start() {}

}  // namespace tapetone
