#include "util.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "image.h"
#include "loader_model.h"
#include "signal/blocks.h"
#include "signal/wav.h"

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

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

uint32_t crc32(const Bytes& bytes) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

Bytes make_image(const std::string& name10, int start, int length, const Bytes& payload,
                 size_t size) {
  Bytes image(size ? size : 258 + payload.size(), 0);
  for (size_t k = 0; k < name10.size() && k < 10; ++k) image[5 + k] = uint8_t(name10[k]);
  image[16] = uint8_t(start & 0xFF);
  image[17] = uint8_t(start >> 8);
  image[18] = uint8_t(length & 0xFF);
  image[19] = uint8_t(length >> 8);
  for (size_t k = 0; k < payload.size() && 258 + k < image.size(); ++k) image[258 + k] = payload[k];
  return image;
}

size_t expected_wav_size(const Bytes& image) {
  auto at = [&](size_t k) -> unsigned { return k < image.size() && k < 32768 ? image[k] : 0; };
  const unsigned length = at(18) | at(19) << 8;
  size_t ones = 0;
  for (size_t k = 5; k < 15; ++k) ones += __builtin_popcount(at(k));
  for (size_t k = 16; k < 20; ++k) ones += __builtin_popcount(at(k));
  ones += __builtin_popcount(((length & 0xFF) + 1) & 0xFF);
  ones += __builtin_popcount(((length >> 8) + 1) & 0xFF);
  for (size_t k = 258; k < 258 + length; ++k) ones += __builtin_popcount(at(k));
  return 432248 + 128 * size_t{length} + 16 * ones;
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

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void set_limit(int resource, long bytes) {
  if (bytes < 0) return;
  rlimit limit{rlim_t(bytes), rlim_t(bytes)};
  setrlimit(resource, &limit);
}

}  // namespace

Child start_tapetone(const std::vector<std::string>& args, const RunOptions& options) {
  const std::string exe = options.exe.empty() ? tapetone_exe() : options.exe;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.out == Stream::broken_pipe) close(out_pipe[0]);
  if (options.out == Stream::terminal) {
    // Standard output on a pseudo-terminal: the parent reads its master side.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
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
    signal(SIGPIPE, SIG_DFL);
    if (options.in == Stream::closed) {
      close(0);
    } else {
      const int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    wire(1, options.out, out_pipe[1]);
    wire(2, options.err, err_pipe[1]);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    set_limit(RLIMIT_FSIZE, options.file_size_limit);
    set_limit(RLIMIT_AS, options.address_space_limit);
    set_limit(RLIMIT_DATA, options.data_limit);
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
  child.out = options.out == Stream::broken_pipe ? -1 : out_pipe[0];
  child.err = options.err == Stream::broken_pipe ? -1 : err_pipe[0];
  return child;
}

RunResult finish(Child& child, double limit_seconds) {
  RunResult result;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const double deadline = child.started + limit_seconds;
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && now_seconds() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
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
  child.out = child.err = -1;
  // Output closed before the deadline does not mean the run has ended.
  int wstatus = 0;
  while (waitpid(child.pid, &wstatus, WNOHANG) == 0) {
    if (now_seconds() >= deadline) {
      kill(child.pid, SIGKILL);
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

RunResult run_tapetone(const std::vector<std::string>& args, const RunOptions& options) {
  Child child = start_tapetone(args, options);
  return finish(child);
}

std::span<const uint8_t> convert_in_memory(std::span<const uint8_t> image) {
  BUF_INIT();
  std::fill(BIN, BIN + BIN_SIZE, 0);
  std::copy_n(image.begin(), std::min<size_t>(image.size(), BIN_SIZE), BIN);
  I = 0;
  WAVHEADER();
  WRITETAPE();
  WAVSIZES();
  return {BUF, size_t(I)};
}

Bytes cycles(const std::string& pattern) {
  Bytes samples;
  for (char c : pattern) {
    const size_t half = c == 'L' ? 16 : 8;
    samples.insert(samples.end(), half, 0);
    samples.insert(samples.end(), half, 240);
  }
  return samples;
}

std::vector<std::string> report_lines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = err.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(err.substr(start, end - start));
  if (start < err.size()) lines.push_back(err.substr(start));
  return lines;
}

std::string tape_mismatch(std::span<const uint8_t> wav, const Bytes& image) {
  const Heard heard = hear(wav);
  if (!heard.ok) return "loader: " + heard.error;
  auto at = [&](size_t k) -> uint8_t { return k < image.size() && k < 32768 ? image[k] : 0; };
  const Tape& t = heard.tape;
  Bytes header = {0x1B, 0x1B, 0x1B, 0x1B, 0x4F};
  for (size_t k = 5; k < 15; ++k) header.push_back(at(k));
  header.push_back(0);
  for (size_t k = 16; k < 20; ++k) header.push_back(at(k));
  header.resize(255, 0x20);
  if (t.header != header) return "header block differs";
  const unsigned length = at(18) | at(19) << 8;
  if (t.count[0] != uint8_t((length & 0xFF) + 1) || t.count[1] != uint8_t((length >> 8) + 1))
    return "count bytes differ";
  Bytes payload;
  for (size_t k = 258; k < 258 + length; ++k) payload.push_back(at(k));
  if (t.payload != payload) return "payload differs";
  if (t.leader_cycles[0] != 6145 || t.leader_cycles[1] != 6145) return "leader is not 6145 cycles";
  if (t.gap_samples != 1900) return "gap is not 1900 samples";
  return "";
}

}  // namespace tapetone::test
