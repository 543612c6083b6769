#include "decode/cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

// The named temporary file being written, for a signal handler to remove.
char temporary[4096];
volatile sig_atomic_t temporary_set = 0;
// The folder the run made for its images, to be removed if it stays empty.
char made_folder[4096];
volatile sig_atomic_t made_folder_set = 0;

// Blocks the signals that end a run while a temporary file's name is noted or
// forgotten, so that the handler sees either no name or the whole of it.
struct SignalsHeld {
  sigset_t before;
  SignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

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

// Gives the anonymous file `fd` the name `path`: 0, or the errno.
int link_anonymous(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  // Without the privilege to link a descriptor, link the file it stands for.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Gives the named file `temp` the name `path` unless that name is taken: 0,
// or the errno.
int link_named(const std::string& temp, const std::string& path) {
  if (::link(temp.c_str(), path.c_str()) == 0) return 0;
  const int failed = errno;
  if (failed == EEXIST) return EEXIST;
  // A file system without hard links: rename, but never over an existing file.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS ? failed : errno;
}

// Creates a named temporary file in `dir` with the usual permissions of a new
// file, noted for the signal handler: its descriptor, or -1 with errno set.
int create_named(const std::string& dir, std::string& temp) {
  temp = in_dir(dir, ".tapetone-decode-XXXXXX");
  if (temp.size() >= sizeof temporary) {
    errno = ENAMETOOLONG;
    return -1;
  }
  SignalsHeld held;
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return -1;
  std::memcpy(temporary, temp.c_str(), temp.size() + 1);
  temporary_set = 1;
  // mkstemp makes the file private; an image gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return fd;
}

// Removes the named temporary file and forgets it.
void remove_named(const std::string& temp) {
  SignalsHeld held;
  ::unlink(temp.c_str());
  temporary_set = 0;
}

// True when the regular file at `path` (of status `st`) holds exactly `bytes`.
bool holds(const std::string& path, const struct stat& st, const std::vector<uint8_t>& bytes) {
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(bytes.size())) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::vector<uint8_t> there(bytes.size() + 1);
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, there.data() + got, there.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got == there.size()) break;
  }
  ::close(fd);
  return got == bytes.size() && std::equal(bytes.begin(), bytes.end(), there.begin());
}

// True when tapetone, converting the image at `path`, would write over a
// recording being decoded: its output is the path less its last four bytes,
// plus ".wav".
bool replaces_recording(const Naming& naming, const std::string& path) {
  if (naming.recordings.empty() || path.size() < 4) return false;
  const std::string converted = path.substr(0, path.size() - 4) + ".wav";
  struct stat st;
  if (::stat(converted.c_str(), &st) != 0) return false;
  for (const auto& [dev, ino] : naming.recordings)
    if (st.st_dev == dev && st.st_ino == ino) return true;
  return false;
}

}  // namespace

std::string in_dir(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string next_name(Naming& naming, const std::string& stem, const std::string& suffix,
                      const std::vector<uint8_t>* same, bool* existing) {
  // A name of a file already there, unless it holds `same`, or whose
  // conversion would replace the recording, is taken. The last name tried is
  // the one given.
  bool there = false;
  const std::string name =
      next_image_name(naming.names, stem, suffix, [&](const std::string& candidate) {
        const std::string path = in_dir(naming.dir, candidate);
        struct stat st;
        there = ::lstat(path.c_str(), &st) == 0;
        if (replaces_recording(naming, path)) return true;
        return there && !(same && holds(path, st, *same));
      });
  if (existing) *existing = there;
  return in_dir(naming.dir, name);
}

bool write_image(Naming& naming, const std::string& stem, const std::string& suffix,
                 const std::vector<uint8_t>& bytes, std::string& written, bool& existing,
                 std::string& error) {
  std::string path = next_name(naming, stem, suffix, &bytes, &existing);
  if (existing) {
    written = path;
    return true;
  }
  // The bytes go to a file without a name first; where the file system has no
  // such files, to a named temporary file.
  const std::string folder = naming.dir.empty() ? "." : naming.dir;
  std::string temp;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool anonymous = fd >= 0;
  if (!anonymous) fd = create_named(naming.dir, temp);
  if (fd < 0) {
    error = shown(folder) + ": " + std::strerror(errno);
    return false;
  }
  if (!write_all(fd, bytes)) {
    error = shown(path) + ": " + std::strerror(errno);
    ::close(fd);
    if (!anonymous) remove_named(temp);
    return false;
  }
  if (!anonymous && ::close(fd) != 0) {
    error = shown(path) + ": " + std::strerror(errno);
    remove_named(temp);
    return false;
  }
  int result;
  while ((result = anonymous ? link_anonymous(fd, path) : link_named(temp, path)) == EEXIST)
    path = next_name(naming, stem, suffix);
  if (anonymous) {
    if (::close(fd) != 0 && result == 0) {
      result = errno;
      ::unlink(path.c_str());
    }
  } else {
    remove_named(temp);
  }
  if (result != 0) {
    error = shown(path) + ": " + std::strerror(result);
    return false;
  }
  written = path;
  return true;
}

namespace {

// True when `image` names a file that is still the one this run wrote there.
bool still_ours(const Written& image) {
  struct stat st;
  return !image.path.empty() && ::lstat(image.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == image.dev && st.st_ino == image.ino && st.st_size == image.size &&
         st.st_ctim.tv_sec == image.changed.tv_sec && st.st_ctim.tv_nsec == image.changed.tv_nsec;
}

// Notes in `image` which file `path` is.
bool note_written(Written& image, const std::string& path, std::string& error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    error = shown(path) + ": " + std::strerror(errno);
    return false;
  }
  image = {path, st.st_dev, st.st_ino, st.st_size, st.st_ctim};
  return true;
}

// Replaces the file at `image.path` whole with `bytes`: a named temporary
// file in the same folder, renamed over it.
bool replace_in_place(Naming& naming, Written& image, const std::vector<uint8_t>& bytes,
                      std::string& error) {
  std::string temp;
  const int fd = create_named(naming.dir, temp);
  if (fd < 0) {
    error = shown(naming.dir.empty() ? "." : naming.dir) + ": " + std::strerror(errno);
    return false;
  }
  const bool wrote = write_all(fd, bytes);
  const int failed = errno;
  if (::close(fd) != 0 || !wrote) {
    error = shown(image.path) + ": " + std::strerror(wrote ? errno : failed);
    remove_named(temp);
    return false;
  }
  {
    SignalsHeld held;
    if (::rename(temp.c_str(), image.path.c_str()) != 0) {
      error = shown(image.path) + ": " + std::strerror(errno);
      ::unlink(temp.c_str());
      temporary_set = 0;
      return false;
    }
    temporary_set = 0;
  }
  return note_written(image, image.path, error);
}

// True when `path` ends in `suffix`.
bool ends_in(const std::string& path, const std::string& suffix) {
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool write_program_image(Naming& naming, Written& image, const std::string& stem,
                         const std::string& suffix, const std::vector<uint8_t>& bytes,
                         std::string& error) {
  const bool ours = !image.existing && still_ours(image);
  // ".bin" is also the end of ".damaged.bin".
  const bool same_suffix =
      ends_in(image.path, suffix) && (suffix != ".bin" || !ends_in(image.path, ".damaged.bin"));
  if (ours && same_suffix) return replace_in_place(naming, image, bytes, error);
  std::string written;
  bool existing = false;
  if (!write_image(naming, stem, suffix, bytes, written, existing, error)) return false;
  if (ours) ::unlink(image.path.c_str());
  if (!note_written(image, written, error)) return false;
  image.existing = existing;
  return true;
}

void discard_temporary() {
  if (temporary_set) ::unlink(temporary);
}

void note_made_folder(const std::string& dir) {
  if (dir.size() >= sizeof made_folder) return;
  std::memcpy(made_folder, dir.c_str(), dir.size() + 1);
  made_folder_set = 1;
}

void remove_made_folder_if_empty() {
  // rmdir removes an empty folder only.
  if (made_folder_set) ::rmdir(made_folder);
}

}  // namespace tapetone::decode
