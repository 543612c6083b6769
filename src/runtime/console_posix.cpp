// Standard output, standard error and the terminal on POSIX.
#include <fcntl.h>
#include <unistd.h>

#include "runtime/platform.h"

namespace tapetone {

namespace {

bool is_control(uint8_t byte) {
  return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

}  // namespace

long standard_output(const uint8_t* bytes, size_t count) {
  return ::write(1, bytes, count);
}

long standard_error(const uint8_t* bytes, size_t count) {
  return ::write(2, bytes, count);
}

bool standard_output_is_terminal() {
  return isatty(1) != 0;
}

// One encoding for all text: the control bytes (0x00-0x1F, 0x7F-0x9F) show as '?'.
std::string terminal_text(std::string_view text) {
  std::string shown(text);
  for (char& c : shown)
    if (is_control(static_cast<uint8_t>(c))) c = '?';
  return shown;
}

void console_start() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      // The lowest free number is the one just found closed.
      const int placeholder = ::open("/dev/null", O_RDONLY);
      if (placeholder >= 0 && placeholder != fd) ::close(placeholder);
    }
}

}  // namespace tapetone
