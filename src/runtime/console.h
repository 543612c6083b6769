// Console access: standard output through a 256-byte buffer that every write
// statement writes out, and standard error for the failure report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tapetone {

// Takes `count` bytes in one request; gives the number taken, or -1 on failure.
using ConsoleSink = long (*)(const uint8_t* bytes, size_t count);

// Sends standard output to `sink` instead, as a console (`terminal`) or not.
// Tests use it to see the exact bytes and to make write-outs fail.
void console_redirect(ConsoleSink sink, bool terminal);

// Appends a text of the system code page; leaves 101 when a full buffer cannot
// be written out. On a terminal the control bytes
// (0x00-0x1F, 0x7F-0x9F) show as '?', so a file's bytes cannot steer the
// terminal; into a pipe or a file they go out unchanged.
void write_text_cp(std::string_view text);

// Appends `text` and CR LF, then ends the statement.
void write_line(std::string_view text = {});

// Ends a write statement: what the buffer holds goes out in one request. A
// failed or short write-out leaves 101 and drops the bytes.
void statement_end();

// The last write-out of the exit sequence; its result is not tested.
void console_exit_flush();

}  // namespace tapetone
