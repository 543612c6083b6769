#include "runtime/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "runtime/failure.h"

namespace tapetone {

namespace {

constexpr size_t kBufferSize = 256;
constexpr uint16_t kWriteFailed = 101;

long standard_output(const uint8_t* bytes, size_t count) {
  return ::write(1, bytes, count);
}

struct Console {
  uint8_t buffer[kBufferSize];
  size_t used = 0;
  ConsoleSink sink = standard_output;
  int terminal = -1;  // not yet asked
} out;

bool is_terminal() {
  if (out.terminal < 0) out.terminal = isatty(1) ? 1 : 0;
  return out.terminal == 1;
}

// Writes the buffer out in one request and empties it; true when all of it went.
bool write_out() {
  if (out.used == 0) return true;
  const long taken = out.sink(out.buffer, out.used);
  const bool complete = taken == static_cast<long>(out.used);
  out.used = 0;
  return complete;
}

void append(const uint8_t* bytes, size_t count) {
  while (count > 0 && io_result == 0) {
    if (out.used == kBufferSize && !write_out()) {
      io_result = kWriteFailed;
      return;
    }
    const size_t n = count < kBufferSize - out.used ? count : kBufferSize - out.used;
    std::memcpy(out.buffer + out.used, bytes, n);
    out.used += n;
    bytes += n;
    count -= n;
  }
}

void append(std::string_view text) {
  append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool is_control(uint8_t byte) {
  return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

}  // namespace

void console_redirect(ConsoleSink sink, bool terminal) {
  out.sink = sink;
  out.terminal = terminal ? 1 : 0;
  out.used = 0;
}

void console_start() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) {
      // The lowest free number is the one just found closed.
      const int placeholder = ::open("/dev/null", O_RDONLY);
      if (placeholder >= 0 && placeholder != fd) ::close(placeholder);
    }
}

void write_text_cp(std::string_view text) {
  if (!is_terminal()) {
    append(text);
    return;
  }
  for (const char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    const uint8_t shown = is_control(byte) ? static_cast<uint8_t>('?') : byte;
    append(&shown, 1);
  }
}

void write_line(std::string_view text) {
  append(text);
  append("\r\n");
  statement_end();
}

void statement_end() {
  if (io_result == 0 && !write_out()) io_result = kWriteFailed;
}

void console_exit_flush() {
  write_out();
}

void write_report(std::string_view report) {
  const ssize_t ignored = ::write(2, report.data(), report.size());
  (void)ignored;
}

}  // namespace tapetone
