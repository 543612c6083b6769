/*
 * Gathers output in one shared buffer and passes it to a replaceable sink when the buffer
 * overflows or a statement ends. A failed or short request there sets io_result, which stops
 * further appends until it is cleared. Whether output is a terminal is asked once and remembered.
 */
#include "runtime/console.h"

#include <cstring>

#include "runtime/io_result.h"
#include "runtime/platform.h"

namespace tapetone {

namespace {

constexpr size_t kBufferSize = 256;

struct Console {
  uint8_t buffer[kBufferSize];
  size_t used = 0;
  ConsoleSink sink = standard_output;
  int terminal = -1;  // not yet asked
} out;

bool is_terminal() {
  if (out.terminal < 0) out.terminal = standard_output_is_terminal() ? 1 : 0;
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
    // A full buffer goes out only when more bytes follow: 300 bytes into an empty one send 256 and
    // leave 44, while exactly 256 stay.
    if (out.used == kBufferSize && !write_out()) {
      io_result = io::disk_full;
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

}  // namespace

void console_redirect(ConsoleSink sink, bool terminal) {
  out.sink = sink;
  out.terminal = terminal ? 1 : 0;
  out.used = 0;
}

void write_text_cp(std::string_view text) {
  if (!is_terminal()) {
    append(text);
    return;
  }
  append(terminal_text(text));
}

void write_line(std::string_view text) {
  append(text);
  append("\r\n");
  statement_end();
}

void statement_end() {
  // With an error already pending nothing is sent, and the buffered bytes wait for a later
  // write-out.
  if (io_result == 0 && !write_out()) io_result = io::disk_full;
}

void console_exit_flush() {
  write_out();
}

}  // namespace tapetone
