// The decoder's command line on POSIX: descriptors, signals, anonymous files.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "decode/cli/files.h"
#include "decode/cli/interrupt.h"
#include "decode/cli/system.h"

namespace tapetone::decode {

namespace {

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 16);

// The named temporary file being written, for a signal handler to remove.
char temporary[4096];
volatile sig_atomic_t temporary_set = 0;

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

}  // namespace

void system_start() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> system_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool is_separator(char c) {
  return c == '/';
}

char path_separator() {
  return '/';
}

void set_environment(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

SignalsHeld::SignalsHeld() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, reinterpret_cast<sigset_t*>(before_));
}

SignalsHeld::~SignalsHeld() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(before_), nullptr);
}

bool is_terminal(FILE* stream) {
  return ::isatty(::fileno(stream));
}

int terminal_width(FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

namespace {

struct StreamCookie {
  void* user = nullptr;  // nullptr: the slot is free
  StreamWrite write = nullptr;
};

// The streams of stream_to, in fixed slots: the one that stands in for
// standard error lives as long as the process and is never closed, so no
// allocation of its own is left behind at the exit.
StreamCookie cookies[4];

ssize_t cookie_write(void* cookie, const char* bytes, size_t size) {
  const auto& c = *static_cast<StreamCookie*>(cookie);
  return static_cast<ssize_t>(c.write(c.user, bytes, size));
}

int cookie_close(void* cookie) {
  *static_cast<StreamCookie*>(cookie) = {};
  return 0;
}

}  // namespace

FILE* stream_to(void* user, StreamWrite write) {
  for (StreamCookie& cookie : cookies) {
    if (cookie.user != nullptr) continue;
    cookie = {user, write};
    cookie_io_functions_t io = {nullptr, cookie_write, nullptr, cookie_close};
    FILE* stream = ::fopencookie(&cookie, "w", io);
    if (stream == nullptr) cookie = {};
    return stream;
  }
  return nullptr;
}

void set_stderr(FILE* stream) {
  stderr = stream;
}

bool file_state(const std::string& path, bool follow, FileState& state, int& error) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    error = errno;
    return false;
  }
  state.key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  state.size = st.st_size;
  state.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  state.regular = S_ISREG(st.st_mode);
  state.folder = S_ISDIR(st.st_mode);
  return true;
}

int folder_ready(const std::string& dir, bool make, bool& made) {
  struct stat st;
  made = false;
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT && make) {
    if (::mkdir(dir.c_str(), 0777) == 0)
      made = true;
    else if (errno != EEXIST)
      return errno;
  }
  if (::stat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool file_holds(const std::string& path, const std::vector<uint8_t>& bytes) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(bytes.size()))
    return false;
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

namespace {

// The folder the run made for its images, to be removed if it stays empty.
char made_folder[4096];
volatile sig_atomic_t made_folder_set = 0;

}  // namespace

void note_made_folder(const std::string& dir) {
  if (dir.size() >= sizeof made_folder) return;
  std::memcpy(made_folder, dir.c_str(), dir.size() + 1);
  made_folder_set = 1;
}

void remove_made_folder_if_empty() {
  // rmdir removes an empty folder only.
  if (made_folder_set) ::rmdir(made_folder);
}

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

int create_new(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) error = errno;
  return fd;
}

void close_descriptor(int fd) {
  ::close(fd);
}

int write_new(const std::string& dir, const std::vector<uint8_t>& bytes,
              const std::function<std::string()>& name, std::string& path, bool& folder_failed) {
  path = name();
  // The bytes go to a file without a name first; where the file system has no
  // such files, to a named temporary file.
  const std::string folder = dir.empty() ? "." : dir;
  std::string temp;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool anonymous = fd >= 0;
  if (!anonymous) fd = create_named(dir, temp);
  folder_failed = fd < 0;
  if (fd < 0) return errno;
  if (!write_all(fd, bytes)) {
    const int failed = errno;
    ::close(fd);
    if (!anonymous) remove_named(temp);
    return failed;
  }
  if (!anonymous && ::close(fd) != 0) {
    const int failed = errno;
    remove_named(temp);
    return failed;
  }
  int result;
  while ((result = anonymous ? link_anonymous(fd, path) : link_named(temp, path)) == EEXIST)
    path = name();
  if (anonymous) {
    if (::close(fd) != 0 && result == 0) {
      result = errno;
      ::unlink(path.c_str());
    }
  } else {
    remove_named(temp);
  }
  return result;
}

int replace_whole(const std::string& dir, const std::string& path,
                  const std::vector<uint8_t>& bytes, bool& folder_failed) {
  std::string temp;
  const int fd = create_named(dir, temp);
  folder_failed = fd < 0;
  if (fd < 0) return errno;
  const bool wrote = write_all(fd, bytes);
  const int failed = errno;
  if (::close(fd) != 0 || !wrote) {
    const int result = wrote ? errno : failed;
    remove_named(temp);
    return result;
  }
  SignalsHeld held;
  int result = 0;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    result = errno;
    ::unlink(temp.c_str());
  }
  temporary_set = 0;
  return result;
}

void discard_temporary() {
  if (temporary_set) ::unlink(temporary);
}

int recording_open(const std::string& path, int& fd, RecordingKind& kind, FileKey& key,
                   int64_t& size) {
  if (path == "-") {
    fd = ::dup(0);
    if (fd >= 0 && ::isatty(fd)) {
      ::close(fd);
      fd = -1;
      kind = RecordingKind::terminal;
      return 0;
    }
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int failed = errno;
    if (fd >= 0) ::close(fd);
    return failed;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    fd = -1;
    kind = RecordingKind::folder;
    return 0;
  }
  kind = S_ISREG(st.st_mode) ? RecordingKind::file : RecordingKind::stream;
  size = st.st_size;
  key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return 0;
}

int64_t recording_read(int fd, char* bytes, size_t size, int& error) {
  for (;;) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    return n;
  }
}

bool wait_readable(int fd) {
  for (;;) {
    if (interrupted()) return false;
    pollfd p = {fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 50);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read that follows says why
  }
}

intptr_t spool_create(std::string& dir, int& error) {
  const char* tmp = std::getenv("TMPDIR");
  dir = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without anonymous files: a named one, removed at once,
  // with the signals that end a run held off meanwhile.
  std::string path = dir + "/.tapetone-decode-spool-XXXXXX";
  SignalsHeld held;
  const int named = ::mkostemp(path.data(), O_CLOEXEC);
  error = errno;
  if (named >= 0) ::unlink(path.c_str());
  return named;
}

int64_t spool_write_at(intptr_t spool, const char* bytes, size_t size, int64_t at, int& error) {
  for (;;) {
    const ssize_t n = ::pwrite(static_cast<int>(spool), bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    return n;
  }
}

int64_t spool_read_at(intptr_t spool, char* bytes, size_t size, int64_t at, int& error) {
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(spool), bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    return n;
  }
}

void spool_close(intptr_t spool) {
  ::close(static_cast<int>(spool));
}

}  // namespace tapetone::decode
