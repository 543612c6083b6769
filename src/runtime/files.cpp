/*
 * Carries out the file operations on a FileVar, each through a platform call, and turns the
 * platform's errors into codes in io_result. The first failure stays pending: a later one is
 * dropped until the failure test clears it, so closing a file after a failed write cannot hide the
 * write's code. A file variable has to be assigned before it is opened, and its handle is what the
 * later reads, writes and the close work on.
 */
#include "runtime/files.h"

#include "runtime/io_result.h"
#include "runtime/platform.h"

namespace tapetone {

namespace {

// Leaves the code for the platform error `err` of `op`, unless one is pending.
void leave(int err, FileOp op) {
  if (io_result == 0) io_result = translate_error(err, op);
}

// Opens the file variable's path for `op`.
void open_file(FileVar& file, FileOp op) {
  intptr_t handle = kNoHandle;
  if (const int err = system_open(file.path, op, handle)) {
    leave(err, op);
    return;
  }
  // Reached only on success; a failed open leaves the handle as it was.
  file.handle = handle;
}

}  // namespace

uint16_t translate_error(int err, FileOp op) {
  // The first match wins, so row order matters: on POSIX, ENOENT gives 3 when creating a file, and
  // 2 from the next row otherwise.
  for (const ErrorTranslation& t : error_translations())
    if (t.err == err && (!t.op || *t.op == op)) return t.code;
  return static_cast<uint16_t>(err);
}

bool file_exists(std::string_view path) {
  if (path.empty() || path.find_first_of("*?") != std::string_view::npos) return false;
  return is_file(path);
}

bool same_file(std::string_view a, std::string_view b) {
  FileIdentity ia, ib;
  // Two paths that both name nothing are not the same file.
  return file_identity(a, ia) && file_identity(b, ib) && ia == ib;
}

void assign_file(FileVar& file, std::string_view path) {
  file.path = path;
  file.handle = kNoHandle;
}

void open_for_reading(FileVar& file) {
  open_file(file, FileOp::open_for_reading);
}

void create_for_writing(FileVar& file) {
  open_file(file, FileOp::create_for_writing);
}

void block_read(FileVar& file, uint8_t* buffer, int32_t count, int32_t& got) {
  got = 0;
  int32_t moved = 0;
  if (const int err = system_read(file.handle, buffer, count, moved)) {
    leave(err, FileOp::block_read);
    return;
  }
  got = moved;
}

void block_write(FileVar& file, const uint8_t* buffer, int32_t count) {
  int32_t moved = 0;
  // With count 128 and moved 60 the call itself succeeded, yet 101 is left.
  if (const int err = system_write(file.handle, buffer, count, moved))
    leave(err, FileOp::block_write);
  else if (moved != count && io_result == 0)
    io_result = io::disk_full;  // a short write is a full medium
}

void close_file(FileVar& file) {
  const int err = system_close(file.handle);
  file.handle = kNoHandle;
  if (err) leave(err, FileOp::close);
}

}  // namespace tapetone
