// Files on POSIX: descriptors, errno and stat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/io_result.h"
#include "runtime/platform.h"

namespace tapetone {

namespace {

// This platform's errors and the I/O result codes they leave.
constexpr ErrorTranslation kTranslations[] = {
    // Creating a file cannot miss the file itself: a missing entry is a directory of the path.
    {ENOENT, io::invalid_filename, FileOp::create_for_writing},
    {ENOENT, io::file_not_found},               // the file does not exist
    {ENOTDIR, io::invalid_filename},            // a directory on the path is not one
    {ENAMETOOLONG, io::invalid_filename},       // the name is too long
    {ELOOP, io::invalid_filename},              // too many links on the path
    {EMFILE, io::too_many_open_files},          //
    {ENFILE, io::too_many_open_files},          //
    {EACCES, io::access_denied},                //
    {EPERM, io::access_denied},                 //
    {EISDIR, io::access_denied},                // a directory where a file is wanted
    {ETXTBSY, io::access_denied},               // a running program's file
    {EEXIST, io::access_denied},                // the name already exists
    {ENOTEMPTY, io::access_denied},             // the directory is not empty
    {EBADF, io::invalid_file_handle},           //
    {ENOSPC, io::disk_full},                    //
    {EDQUOT, io::disk_full},                    // quota exceeded
    {EFBIG, io::disk_full},                     // past the file size limit
    {EPIPE, io::disk_full},                     // the reader of a pipe left: it takes no more
    {EROFS, io::write_protected},               //
    {ENODEV, io::bad_unit},                     //
    {ENXIO, io::drive_not_ready},               //
    {ENOMEDIUM, io::drive_not_ready},           //
    {ESPIPE, io::seek_error},                   //
    {EMEDIUMTYPE, io::unrecognised_medium},     //
    {EIO, io::read_fault, FileOp::block_read},  //
    {EIO, io::write_fault, FileOp::block_write},
    {EIO, io::general_failure},  // elsewhere
};

// True when `path` names a pipe, FIFO or socket, links followed. Read and write
// access to one makes the run its own writer or reader: a writer that sends
// nothing would never bring the end of the file, a reader that leaves would never
// break the pipe.
bool is_pipe(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

std::span<const ErrorTranslation> error_translations() {
  return kTranslations;
}

bool is_file(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool file_identity(std::string_view path, FileIdentity& identity) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return false;
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

// Read and write access; a pipe, FIFO or socket gets the one access its use needs.
int system_open(const std::string& path, FileOp op, intptr_t& handle) {
  const bool pipe = is_pipe(path);
  const int access = op == FileOp::create_for_writing
                         ? (pipe ? O_WRONLY : O_RDWR | O_CREAT | O_TRUNC)
                         : (pipe ? O_RDONLY : O_RDWR);
  const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

int system_read(intptr_t handle, uint8_t* buffer, int32_t count, int32_t& moved) {
  const ssize_t n = ::read(static_cast<int>(handle), buffer, static_cast<size_t>(count));
  if (n < 0) return errno;
  moved = static_cast<int32_t>(n);
  return 0;
}

int system_write(intptr_t handle, const uint8_t* buffer, int32_t count, int32_t& moved) {
  const ssize_t n = ::write(static_cast<int>(handle), buffer, static_cast<size_t>(count));
  if (n < 0) return errno;
  moved = static_cast<int32_t>(n);
  return 0;
}

int system_close(intptr_t handle) {
  return ::close(static_cast<int>(handle)) == 0 ? 0 : errno;
}

}  // namespace tapetone
