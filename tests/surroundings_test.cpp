// Hostile surroundings, made for real: closed standard streams, pipes and FIFOs
// as input and output, and limits on memory. Each run must end by itself, with
// the conversion or with the failure report, never with a hang or a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "util.h"

namespace tapetone::test {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// Opens a FIFO without blocking past kPatience: a writer waits for a reader to
// appear; the descriptor is blocking afterwards. -1 when none appeared.
int open_fifo(const std::string& path, int access) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// The descriptor under which process `pid` holds `path`, waiting for it to
// appear; -1 when it does not.
int descriptor_of(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(e.path(), link_ec) == path)
        return std::stoi(e.path().filename().string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

std::string link_of(pid_t pid, int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd),
                                       ec)
      .string();
}

void send(int fd, const Bytes& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

Bytes receive_all(int fd) {
  Bytes bytes;
  uint8_t chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  return bytes;
}

Bytes converted(const Bytes& image) {
  const std::span<const uint8_t> wav = convert_in_memory(image);
  return Bytes(wav.begin(), wav.end());
}

class Surroundings : public ::testing::Test {
 protected:
  // A writer of a FIFO whose reader left must see an error, not a signal.
  void SetUp() override { previous_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previous_); }

 private:
  sighandler_t previous_;
};

TEST_F(Surroundings, AClosedStandardStreamLendsItsNumberToNoFile) {
  // Input and output are FIFOs, so the run waits while the test looks at its descriptors.
  for (int closed : {0, 1, 2}) {
    const std::string what = "descriptor " + std::to_string(closed) + " closed";
    TempDir dir;
    mkfifo((dir / "game.bin").c_str(), 0644);
    mkfifo((dir / "game.wav").c_str(), 0644);
    RunOptions options{.cwd = dir.path()};
    (closed == 0 ? options.in : closed == 1 ? options.out : options.err) = Stream::closed;
    Child child = start_tapetone({"game.bin"}, options);

    const int input = open_fifo(dir / "game.bin", O_WRONLY);
    ASSERT_GE(input, 0) << what;
    EXPECT_GT(descriptor_of(child.pid, dir / "game.bin"), 2) << what;
    EXPECT_EQ(link_of(child.pid, closed), "/dev/null") << what;
    send(input, kExample);
    close(input);

    if (closed == 1) {  // the progress line fails, as it would on the closed stream
      const RunResult r = finish(child);
      EXPECT_EQ(r.status, 217) << what;
      EXPECT_NE(r.err.find("EInOutError: Disk Full\r\n"), std::string::npos) << what;
      continue;
    }
    const int output = open_fifo(dir / "game.wav", O_RDONLY);
    ASSERT_GE(output, 0) << what;
    EXPECT_GT(descriptor_of(child.pid, dir / "game.wav"), 2) << what;
    EXPECT_EQ(receive_all(output), converted(kExample)) << what;
    close(output);
    const RunResult r = finish(child);
    EXPECT_EQ(r.status, 0) << what;
    if (closed != 2) {
      EXPECT_EQ(r.err, "") << what;
    }
  }
}

TEST_F(Surroundings, AFifoInputIsReadInOneRequestAndEnds) {
  const Bytes first_part(kExample.begin(), kExample.begin() + 259);  // one payload byte of three
  struct Case {
    const char* what;
    Bytes sent;
    bool keep_open;  // the writer stays until the run has ended
    Bytes converts;
  } cases[] = {
      {"a writer that sends nothing", {}, false, {}},
      {"a writer that sends an image", kExample, false, kExample},
      {"a writer that sends the rest too late", first_part, true, first_part},
  };
  for (const Case& c : cases) {
    TempDir dir;
    mkfifo((dir / "game.bin").c_str(), 0644);
    Child child = start_tapetone({"game.bin"}, {.cwd = dir.path()});
    const int input = open_fifo(dir / "game.bin", O_WRONLY);
    ASSERT_GE(input, 0) << c.what;
    if (!c.sent.empty()) send(input, c.sent);
    if (!c.keep_open) close(input);
    const RunResult r = finish(child, 10);
    if (c.keep_open) {
      const Bytes rest(kExample.begin() + 259, kExample.end());
      EXPECT_LT(write(input, rest.data(), rest.size()), 0) << "the run still reads";
      close(input);
    }
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_EQ(read_file(dir / "game.wav"), converted(c.converts)) << c.what;
  }
}

TEST_F(Surroundings, AnOutputPipeWhoseReaderLeavesEndsTheRun) {
  struct Case {
    const char* what;
    const char* output;  // what game.wav is
  } cases[] = {
      {"a FIFO", nullptr},
      {"standard output through /dev/stdout", "/dev/stdout"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "game.bin", kExample);
    if (c.output)
      symlink(c.output, (dir / "game.wav").c_str());
    else
      mkfifo((dir / "game.wav").c_str(), 0644);
    Child child = start_tapetone({"game.bin"}, {.cwd = dir.path()});
    // The reader takes the first bytes and leaves, as `head -c 10` would.
    const int reader = c.output ? child.out : open_fifo(dir / "game.wav", O_RDONLY);
    ASSERT_GE(reader, 0) << c.what;
    if (!c.output) {
      ASSERT_GE(descriptor_of(child.pid, dir / "game.wav"), 0) << "the writer is there";
    }
    uint8_t first[10];
    for (size_t got = 0; got < sizeof first;) {
      const ssize_t n = read(reader, first + got, sizeof first - got);
      ASSERT_GT(n, 0) << c.what;
      got += size_t(n);
    }
    close(reader);
    if (c.output) child.out = -1;
    const RunResult r = finish(child, 10);
    EXPECT_EQ(r.status, 217) << c.what;
    EXPECT_EQ(r.signal, 0) << c.what;
    EXPECT_NE(r.err.find("EInOutError: Disk Full\r\n"), std::string::npos) << c.what << r.err;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizer's own mappings need more than the limits
#else
constexpr bool kSanitized = false;
#endif

TEST_F(Surroundings, ShortOfMemoryTheRunReportsItOrConvertsNeverASignal) {
  if (kSanitized) GTEST_SKIP() << "address-space limits and sanitizers do not mix";
  constexpr long MB = 1 << 20;
  // The largest image: a 12,983,800-byte file.
  const Bytes largest(40000, 0xFF);
  const Bytes wav = converted(largest);
  struct Case {
    long address_space;
    long data;
    int must;  // the status the run must end with; -1: either 0 or 217
  } cases[] = {
      {2 * MB, -1, -1}, {4 * MB, -1, 217}, {8 * MB, -1, 217}, {16 * MB, -1, -1},
      {40 * MB, -1, 0}, {-1, 1 * MB, 217}, {-1, 4 * MB, 217}, {-1, 20 * MB, 0},
  };
  for (const Case& c : cases) {
    const std::string what = "address space " + std::to_string(c.address_space / MB) +
                             " MB, data " + std::to_string(c.data / MB) + " MB";
    TempDir dir;
    write_file(dir / "big.bin", largest);
    const RunResult r = run_tapetone(
        {"big.bin"},
        {.cwd = dir.path(), .address_space_limit = c.address_space, .data_limit = c.data});
    EXPECT_EQ(r.signal, 0) << what;
    if (c.must >= 0) {
      EXPECT_EQ(r.status, c.must) << what;
    }
    if (r.status == 0) {
      EXPECT_EQ(read_file(dir / "big.wav"), wav) << what;
    } else {
      EXPECT_EQ(r.status, 217) << what;
      EXPECT_NE(r.err.find("\r\nEOutOfMemory: Out of memory\r\n  $"), std::string::npos)
          << what << "\n"
          << r.err;
      EXPECT_FALSE(exists(dir / "big.wav")) << what;
    }
  }
}

}  // namespace
}  // namespace tapetone::test
