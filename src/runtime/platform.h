// What the run-time services need from the platform: every routine declared here
// has one implementation per platform, in the *_posix.cpp and *_win32.cpp files,
// and those files define nothing else but their own helpers (on Windows the names
// and console texts of wide_win32.h). Everything the platforms share, the rules
// as well as the tables' lookup, is in the shared files that call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/files.h"

namespace tapetone {

// ---- The command line (args_*.cpp)

// What the program's entry received.
struct EntryArguments {
  int argc = 0;
  char** argv = nullptr;
};

// The number of elements of the command line, the program's name first, and the
// text of element `k` (0 < k < size). A platform that hands over its command
// line as one text splits that text and ignores `given`.
int command_line_size(const EntryArguments& given);
std::string command_line_element(const EntryArguments& given, int k);

// ---- Standard streams (console_*.cpp)

// One write request of `count` bytes to standard output or standard error; the
// number taken, or -1 on failure.
long standard_output(const uint8_t* bytes, size_t count);
long standard_error(const uint8_t* bytes, size_t count);

// True when standard output is a terminal (a console).
bool standard_output_is_terminal();

// The bytes that show `text` (of the system code page) on the terminal: no
// control character gets through as itself.
std::string terminal_text(std::string_view text);

// Gives each closed standard stream a placeholder that cannot be written, where
// the platform would hand its number to the next file opened: no file of the run
// takes it, and a write to it fails as a write to the closed stream would.
void console_start();

// ---- The process (failure_*.cpp)

// The return addresses of the active routines, innermost first, without the
// first `skip` frames, frame 0 being this routine itself; at most `max`.
int return_addresses(uintptr_t* addresses, int skip, int max);

// Ends the process with `status` at once: no clean-up of any kind.
[[noreturn]] void end_process(int status);

// The platform's part of the start of a run: what would stop the run or ask the
// user instead of failing a call fails the call.
void platform_start();

// ---- Files (files_*.cpp); a platform error is 0 when the call succeeded

// A row of the platform's error translation: `err` met in `op` (in any operation
// when there is none) leaves `code`.
struct ErrorTranslation {
  int err;
  uint16_t code;
  std::optional<FileOp> op = std::nullopt;
};

// The platform's error translation, in the order it is searched.
std::span<const ErrorTranslation> error_translations();

// True when `path` names an existing entry that is not a directory, links followed.
bool is_file(std::string_view path);

// What tells one file from every other: its volume and its number there.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, links followed; false when there is none.
bool file_identity(std::string_view path, FileIdentity& identity);

// Opens the file at `path` for `op` (open for reading or create for writing) with
// the access and sharing of that operation; `handle` is set when it succeeds.
int system_open(const std::string& path, FileOp op, intptr_t& handle);

// One read or write request of `count` bytes; `moved` is how many went, set
// only when the call succeeds.
int system_read(intptr_t handle, uint8_t* buffer, int32_t count, int32_t& moved);
int system_write(intptr_t handle, const uint8_t* buffer, int32_t count, int32_t& moved);

// Releases the handle, which is gone afterwards whatever the result.
int system_close(intptr_t handle);

// ---- Memory (memory_*.cpp)

// `size` bytes of zeroed memory for the rest of the run, backed by huge pages
// where the platform can; nullptr when they cannot be had.
uint8_t* system_memory(size_t size);

}  // namespace tapetone
