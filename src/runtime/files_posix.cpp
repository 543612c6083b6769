#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/failure.h"

namespace tapetone {

namespace {

constexpr uint16_t kDiskFull = 101;

struct Translation {
  int err;
  uint16_t code;
};

// This platform's errors and the I/O result codes they leave; an error not
// listed leaves its own number.
constexpr Translation kTranslations[] = {
    {ENOENT, 2},         // the file does not exist
    {ENOTDIR, 3},        // a directory on the path is not one
    {ENAMETOOLONG, 3},   // the name is too long
    {ELOOP, 3},          // too many links on the path
    {EMFILE, 4},         // too many open files
    {ENFILE, 4},         //
    {EACCES, 5},         // access denied
    {EPERM, 5},          //
    {EISDIR, 5},         // a directory where a file is wanted
    {ETXTBSY, 5},        // a running program's file
    {EEXIST, 5},         // the name already exists
    {ENOTEMPTY, 5},      // the directory is not empty
    {EBADF, 6},          // invalid handle
    {ENOSPC, 101},       // disk full
    {EDQUOT, 101},       // quota exceeded
    {EFBIG, 101},        // past the file size limit
    {EPIPE, 101},        // the reader of a pipe left: it takes no more
    {EROFS, 150},        // write-protected medium
    {ENODEV, 151},       // bad unit
    {ENXIO, 152},        // drive not ready
    {ENOMEDIUM, 152},    //
    {ESPIPE, 156},       // seek error
    {EMEDIUMTYPE, 157},  // unrecognised medium
    {EIO, 162},          // general failure (a read or write fault, below)
};

constexpr uint16_t kReadFault = 161;
constexpr uint16_t kWriteFault = 160;
constexpr uint16_t kDirectoryMissing = 3;

void leave(int err, FileOp op) {
  if (io_result == 0) io_result = translate_error(err, op);
}

// True when `path` names a pipe, FIFO or socket, links followed. Read and write
// access to one makes the run its own writer or reader: a writer that sends
// nothing would never bring the end of the file, a reader that leaves would never
// break the pipe.
bool is_pipe(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Opens the file variable's path with `flags`, which give the access.
void open_with(FileVar& file, int flags, FileOp op) {
  const int fd = ::open(file.path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    leave(errno, op);
    return;
  }
  file.handle = fd;
}

}  // namespace

uint16_t translate_error(int err, FileOp op) {
  // Creating a file cannot miss the file itself: a missing entry is a directory of the path.
  if (err == ENOENT && op == FileOp::create_for_writing) return kDirectoryMissing;
  if (err == EIO && op == FileOp::block_read) return kReadFault;
  if (err == EIO && op == FileOp::block_write) return kWriteFault;
  for (const Translation& t : kTranslations)
    if (t.err == err) return t.code;
  return static_cast<uint16_t>(err);
}

bool file_exists(std::string_view path) {
  if (path.empty() || path.find_first_of("*?") != std::string_view::npos) return false;
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool same_file(std::string_view a, std::string_view b) {
  struct stat sa, sb;
  return ::stat(std::string(a).c_str(), &sa) == 0 && ::stat(std::string(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void assign_file(FileVar& file, std::string_view path) {
  file.path = path;
  file.handle = -1;
}

void open_for_reading(FileVar& file) {
  open_with(file, is_pipe(file.path) ? O_RDONLY : O_RDWR, FileOp::open_for_reading);
}

void create_for_writing(FileVar& file) {
  open_with(file, is_pipe(file.path) ? O_WRONLY : O_RDWR | O_CREAT | O_TRUNC,
            FileOp::create_for_writing);
}

void block_read(FileVar& file, uint8_t* buffer, int32_t count, int32_t& got) {
  got = 0;
  const ssize_t n = ::read(file.handle, buffer, static_cast<size_t>(count));
  if (n < 0) {
    leave(errno, FileOp::block_read);
    return;
  }
  got = static_cast<int32_t>(n);
}

void block_write(FileVar& file, const uint8_t* buffer, int32_t count) {
  const ssize_t n = ::write(file.handle, buffer, static_cast<size_t>(count));
  if (n < 0)
    leave(errno, FileOp::block_write);
  else if (n != count && io_result == 0)
    io_result = kDiskFull;
}

void close_file(FileVar& file) {
  const int rc = ::close(file.handle);
  const int err = errno;
  file.handle = -1;
  if (rc != 0) leave(err, FileOp::close);
}

}  // namespace tapetone
