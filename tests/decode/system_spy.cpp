// Preloaded into tapetone-decode by the tests to make the system behave as a
// slow disk, an old file system or a counter would, set by the environment:
//   TAPETONE_SPY_HOLD=PATH     the first write to a regular file creates PATH
//                              and then waits (up to 30 s) before it is done,
//                              so that a test can act while a write is held up
//   TAPETONE_SPY_HOLD_SECONDS=N  hold it N seconds instead
//   TAPETONE_SPY_NO_TMPFILE=1  opening an anonymous file fails as on a file
//                              system without them (EOPNOTSUPP)
//   TAPETONE_SPY_COUNT=PATH    the calls that look up or link names (stat,
//                              lstat, link, linkat, renameat2) are counted and
//                              the count written to PATH at exit
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::atomic<long> name_calls{0};
std::atomic<bool> held{false};

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool refuse_tmpfile(int flags) {
  const char* no = std::getenv("TAPETONE_SPY_NO_TMPFILE");
  if (no == nullptr || (flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

void count() {
  if (std::getenv("TAPETONE_SPY_COUNT") != nullptr) ++name_calls;
}

struct Report {
  ~Report() {
    const char* path = std::getenv("TAPETONE_SPY_COUNT");
    if (path == nullptr) return;
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%ld\n", name_calls.load());
      std::fclose(f);
    }
  }
} report;

// Creates the file at `path` with the real calls.
void mark(const char* path) {
  using Open = int (*)(const char*, int, ...);
  const int fd = next<Open>("open")(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const Write real = next<Write>("write");
  const char* hold = std::getenv("TAPETONE_SPY_HOLD");
  struct stat st;
  if (hold != nullptr && fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      !held.exchange(true)) {
    mark(hold);
    const char* seconds = std::getenv("TAPETONE_SPY_HOLD_SECONDS");
    const int steps = seconds != nullptr ? std::atoi(seconds) * 100 : 3000;
    for (int k = 0; k < steps; ++k) {
      timespec pause = {0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  return real(fd, bytes, size);
}

int open(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  va_list args;
  va_start(args, flags);
  const mode_t mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  if (refuse_tmpfile(flags)) return -1;
  return next<Open>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  using Open = int (*)(const char*, int, ...);
  va_list args;
  va_start(args, flags);
  const mode_t mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  if (refuse_tmpfile(flags)) return -1;
  return next<Open>("open64")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  using Open = int (*)(int, const char*, int, ...);
  va_list args;
  va_start(args, flags);
  const mode_t mode = static_cast<mode_t>(va_arg(args, int));
  va_end(args);
  if (refuse_tmpfile(flags)) return -1;
  return next<Open>("openat")(dir, path, flags, mode);
}

int stat(const char* path, struct stat* st) {
  count();
  using Stat = int (*)(const char*, struct stat*);
  return next<Stat>("stat")(path, st);
}

int lstat(const char* path, struct stat* st) {
  count();
  using Stat = int (*)(const char*, struct stat*);
  return next<Stat>("lstat")(path, st);
}

int link(const char* from, const char* to) {
  count();
  using Link = int (*)(const char*, const char*);
  return next<Link>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  count();
  using Link = int (*)(int, const char*, int, const char*, int);
  return next<Link>("linkat")(from_dir, from, to_dir, to, flags);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  count();
  using Rename = int (*)(int, const char*, int, const char*, unsigned);
  return next<Rename>("renameat2")(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
