// What the run-time services need from the platform, one implementation per
// platform (*_posix.cpp, *_win32.cpp); the rest of the run-time is the same for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tapetone {

// One write request of `count` bytes to standard output; the number taken, or -1
// on failure.
long standard_output(const uint8_t* bytes, size_t count);

// True when standard output is a terminal (a console).
bool standard_output_is_terminal();

// The bytes that show `text` (of the system code page) on the terminal: no
// control character gets through as itself.
std::string terminal_text(std::string_view text);

// The return addresses of the routines active when the failure test was called,
// innermost first, starting with the caller of the failing routine; at most `max`.
int failure_callers(uintptr_t* callers, int max);

// Ends the process with `status` at once: no clean-up of any kind.
[[noreturn]] void end_process(int status);

// The platform's part of the start of a run.
void platform_start();

}  // namespace tapetone
