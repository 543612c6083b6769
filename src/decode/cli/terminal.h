// What the run shows on standard error: its messages, the one place where a
// failure becomes a message and an exit status, and the progress bar drawn on
// a terminal while a long file is heard.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tapetone::decode {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_FAILURE_IO = 2;
constexpr int EXIT_DAMAGED = 3;

// The program's own standard error; `stderr` itself becomes the stream that
// passes the libraries' messages on under the program's prefix.
extern FILE* err_out;

// Ends the run with "tapetone-decode: MESSAGE" and a pointer to the help on
// standard error, status 1.
[[noreturn]] void usage_fail(const std::string& message);

// Ends the run with "tapetone-decode: MESSAGE" on standard error and `status`;
// no temporary file is left.
[[noreturn]] void fail(const std::string& message, int status);

// Makes `stderr` the libraries' stream: what they write goes out line by line
// under the program's prefix, its control bytes shown; the program's own
// messages keep the real standard error.
void prefix_library_messages();

// The progress bar on standard error, drawn only on a terminal.
struct Progress {
  bool shown = false;
  int64_t total = 0;
  int percent = -1;
};

// Sets the bar up for a recording of `total` frames (-1 when unknown): shown
// only on a terminal, for a recording of a known length.
void progress_start(Progress& bar, int64_t total);

// Takes the bar off the terminal, so that a line of output can go there.
void progress_clear(Progress& bar);

// Draws the bar for `done` frames of the recording, when its percentage changed.
void progress_draw(Progress& bar, int64_t done);

}  // namespace tapetone::decode
