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

TempDir::TempDir() {
  char pattern[] = "/tmp/tapetone-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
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
  dup2(source, fd);
}

}  // namespace

RunResult run_tapetone(const std::vector<std::string>& args, const RunOptions& options) {
  const std::string exe = options.exe.empty() ? tapetone_exe() : options.exe;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  if (options.out == Stream::broken_pipe) close(out_pipe[0]);
  if (options.out == Stream::terminal) {
    // Standard output on a pseudo-terminal: the parent reads its master side.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    close(out_pipe[0]);
    close(out_pipe[1]);
    out_pipe[0] = master;
    out_pipe[1] = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  if (options.err == Stream::broken_pipe) close(err_pipe[0]);

  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    wire(1, options.out, out_pipe[1]);
    wire(2, options.err, err_pipe[1]);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (options.file_size_limit >= 0) {
      rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(120);
    if (options.unprivileged &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(121);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(122);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  pollfd fds[2] = {{options.out == Stream::broken_pipe ? -1 : out_pipe[0], POLLIN, 0},
                   {options.err == Stream::broken_pipe ? -1 : err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = started + std::chrono::seconds(20);
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 200) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[k]->append(chunk, size_t(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int wstatus = 0;
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  waitpid(pid, &wstatus, 0);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

}  // namespace tapetone::test
