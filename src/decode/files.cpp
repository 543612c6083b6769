#include "decode/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tapetone::decode {

namespace {

// `name` inside `dir`, as the user would write it.
std::string in_dir(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Writes all of `bytes` to `fd`; false with errno set when that fails.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives `temp` the name `path` unless that name is taken: 0, or the errno.
int claim(const std::string& temp, const std::string& path) {
  if (::link(temp.c_str(), path.c_str()) == 0) return 0;
  const int failed = errno;
  if (failed == EEXIST) return EEXIST;
  // A file system without hard links: rename, but never over an existing file.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS ? failed : errno;
}

}  // namespace

bool write_image(const std::string& dir, const std::string& stem, const std::string& suffix,
                 const std::vector<uint8_t>& bytes, std::string& written, std::string& error) {
  const std::string first = in_dir(dir, stem + suffix);
  std::string temp = in_dir(dir, ".tapetone-decode-XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = first + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; an image gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  const bool filled = write_all(fd, bytes);
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!filled || !closed) {
    error = first + ": " + std::strerror(filled ? errno : write_errno);
    ::unlink(temp.c_str());
    return false;
  }
  for (int n = 1;; ++n) {
    const std::string path = n == 1 ? first : in_dir(dir, stem + "-" + std::to_string(n) + suffix);
    const int result = claim(temp, path);
    if (result == EEXIST) continue;
    ::unlink(temp.c_str());
    if (result != 0) {
      error = path + ": " + std::strerror(result);
      return false;
    }
    written = path;
    return true;
  }
}

}  // namespace tapetone::decode
