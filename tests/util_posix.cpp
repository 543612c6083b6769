// The platform half of the test helpers on POSIX: temporary directories and the
// runner that starts the executable with fork and exec.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "util.h"

namespace tapetone::test {

// Starts a child with fork and exec and gathers what it leaves. start_program makes the pipes or
// the pseudo-terminal; the child then wires its streams, sets its limits and drops its rights
// before exec. finish takes the Child, reads both outputs side by side until they close or the
// deadline passes, and reaps the process. A Child is to be finished once, since finish closes its
// descriptors and waits for its pid.
TempDir::TempDir() {
  char pattern[] = "/tmp/tapetone-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // mkdtemp gives mode 0700, which would keep out an `unprivileged` child running as uid 65534.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string tapetone_exe() {
  return TAPETONE_EXE;
}

namespace {

// Wires `fd` of the child as `how`; `pipe_end` is the write end of its capture pipe.
void wire(int fd, Stream how, int pipe_end) {
  int source = -1;
  switch (how) {
    case Stream::capture:
    case Stream::broken_pipe:
    case Stream::terminal:
      source = pipe_end;
      break;
    case Stream::closed:
      close(fd);
      return;
    case Stream::full:
      source = open("/dev/full", O_WRONLY);
      break;
  }
  // The duplicate does not carry O_CLOEXEC, so `fd` stays open across exec while the pipe's own
  // descriptors do not.
  dup2(source, fd);
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void set_limit(int resource, long bytes) {
  if (bytes < 0) return;
  rlimit limit{rlim_t(bytes), rlim_t(bytes)};
  setrlimit(resource, &limit);
}

}  // namespace

Child start_program(const std::string& exe, const std::vector<std::string>& args,
                    const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Closed before the fork, so that neither process holds the read end and the child's writes find
  // no reader.
  if (options.out == Stream::broken_pipe) close(out_pipe[0]);
  if (options.out == Stream::terminal) {
    // Standard output on a pseudo-terminal: the parent reads its master side.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    // The pseudo-terminal takes the pipe's place in `out_pipe`, so the code below treats both
    // alike.
    close(out_pipe[0]);
    close(out_pipe[1]);
    out_pipe[0] = master;
    out_pipe[1] = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  if (options.err == Stream::broken_pipe) close(err_pipe[0]);

  Child child;
  child.started = now_seconds();
  child.pid = fork();
  if (child.pid == 0) {
    // An ignored SIGPIPE would pass through exec and change how the program meets a broken pipe.
    signal(SIGPIPE, SIG_DFL);
    if (options.in == Stream::closed) {
      close(0);
    } else {
      const int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    wire(1, options.out, out_pipe[1]);
    wire(2, options.err, err_pipe[1]);
    // Only after wire, whose sources are among these descriptors.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    set_limit(RLIMIT_FSIZE, options.file_size_limit);
    set_limit(RLIMIT_AS, options.address_space_limit);
    set_limit(RLIMIT_DATA, options.data_limit);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(120);
    // The groups go first: after setuid the right to change them is gone.
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(121);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
    // unflushed.
    _exit(122);
  }
  // While the parent held a write end, finish would not see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.out = options.out == Stream::broken_pipe ? -1 : out_pipe[0];
  child.err = options.err == Stream::broken_pipe ? -1 : err_pipe[0];
  return child;
}

Child start_tapetone(const std::vector<std::string>& args, const RunOptions& options) {
  return start_program(tapetone_exe(), args, options);
}

RunResult finish(Child& child, double limit_seconds) {
  RunResult result;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Counted from the start of the child: called 3 s after it with a limit of 20, finish has 17 s
  // left.
  const double deadline = child.started + limit_seconds;
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && now_seconds() < deadline) {
    // poll passes over negative descriptors. The 100 ms timeout lets the loop look at the deadline
    // while the child is silent.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[k]->append(chunk, size_t(n));
      } else {
        // A pipe ends with 0, a pseudo-terminal's master with an error on Linux; both close the
        // stream.
        close(fds[k].fd);
        fds[k].fd = -1;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  child.out = child.err = -1;
  // Output closed before the deadline does not mean the run has ended.
  int wstatus = 0;
  while (waitpid(child.pid, &wstatus, WNOHANG) == 0) {
    if (now_seconds() >= deadline) {
      kill(child.pid, SIGKILL);
      // Reaps the killed child, so that `signal` becomes SIGKILL and `status` stays -1.
      waitpid(child.pid, &wstatus, 0);
      break;
    }
    usleep(2000);
  }
  result.seconds = now_seconds() - child.started;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& options) {
  Child child = start_program(exe, args, options);
  return finish(child);
}

char joining_separator() {
  return '/';
}

}  // namespace tapetone::test
