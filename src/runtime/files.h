// File access: the two file variables of a run, each opened, used in one block
// request and closed. Every operation that can fail leaves its I/O result code in
// io_result for the failure test that follows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tapetone {

// The handle of a file variable that is closed.
constexpr intptr_t kNoHandle = -1;

// A file of one-byte records: its path and, while open, the platform's handle
// (a descriptor, or a Windows handle held whole).
struct FileVar {
  std::string path;
  intptr_t handle = kNoHandle;
};

// The operation a platform error came from; it decides what some errors mean.
enum class FileOp { open_for_reading, create_for_writing, block_read, block_write, close };

// The I/O result code for the platform error `err` met in `op`: the first row of
// the platform's translation that names `err` (and `op`, where it names one); an
// error not listed leaves its own number, taken as 16 bits.
uint16_t translate_error(int err, FileOp op);

// True when `path` names an existing entry that is not a directory, following
// links. The empty path and a path with a wildcard ('*' or '?') give false.
bool file_exists(std::string_view path);

// True when both paths name one existing file (same device and inode, links followed).
bool same_file(std::string_view a, std::string_view b);

// Stores the path; the file becomes closed. Cannot fail.
void assign_file(FileVar& file, std::string_view path);

// Opens the existing file with read and write access, unchanged; a pipe, FIFO
// or socket with read access only.
void open_for_reading(FileVar& file);

// Creates the file, or truncates an existing one to 0 bytes; read and write
// access. An existing pipe, FIFO or socket is opened with write access only.
void create_for_writing(FileVar& file);

// One read request of up to `count` bytes into `buffer`; `got` is how many arrived.
// Fewer than asked is no failure.
void block_read(FileVar& file, uint8_t* buffer, int32_t count, int32_t& got);

// One write request of `count` bytes; fewer written than asked leaves 101.
void block_write(FileVar& file, const uint8_t* buffer, int32_t count);

// Releases the file; it is closed afterwards even when the platform reports an error.
void close_file(FileVar& file);

}  // namespace tapetone
