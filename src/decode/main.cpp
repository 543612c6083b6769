// tapetone-decode: hears a recording of a tape and writes every program on it
// back as an image that tapetone converts to the same signal.
#include <getopt.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode/decoder.h"
#include "decode/files.h"
#include "decode/report.h"

namespace tapetone::decode {
namespace {

constexpr const char* USAGE =
    "usage: tapetone-decode [-d DIR] [--json] [--channel=left|right|mix] [-h|--help] [--version] "
    "RECORDING\n";
constexpr const char* HELP =
    "Hears a recording of a cassette and writes each program on it as an image.\n"
    "\n"
    "  -d, --dir=DIR     write the images to DIR (default: the recording's folder)\n"
    "      --json        one JSON object per program instead of the table\n"
    "      --channel=CH  left, right or mix (default: the channel with the signal)\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n"
    "\n"
    "Exit status: 0 all programs ok, 1 usage, 2 the recording cannot be read or an\n"
    "image cannot be written, 3 no program found or a program damaged.\n";

constexpr int FRAMES_PER_READ = 16384;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_FAILURE_IO = 2;
constexpr int EXIT_DAMAGED = 3;

struct Options {
  std::string dir;
  bool json = false;
  Channel channel = Channel::automatic;
  std::string recording;
};

// The progress bar on standard error, drawn only on a terminal.
struct Progress {
  bool shown = false;
  int64_t total = 0;
  int percent = -1;
};

// Takes the bar off the terminal, so that a line of output can go there.
void progress_clear(Progress& bar) {
  if (bar.shown && bar.percent >= 0) std::fputs("\r\033[K", stderr);
  bar.percent = -1;
}

// Draws the bar for `done` frames of the recording, when its percentage changed.
void progress_draw(Progress& bar, int64_t done) {
  if (!bar.shown) return;
  const int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / bar.total, 0, 100));
  if (percent == bar.percent) return;
  bar.percent = percent;
  char line[96];
  const int filled = percent * 30 / 100;
  std::snprintf(line, sizeof line, "\r[%.*s%.*s] %3d%%", filled, "##############################",
                30 - filled, "                              ", percent);
  std::fputs(line, stderr);
}

// Reading and hearing overlap: a second thread reads the recording into a few
// fixed buffers while the decoder hears those already read.
struct ReadAhead {
  static constexpr int SLOTS = 4;
  SNDFILE* file = nullptr;
  std::vector<float> buffer[SLOTS];
  sf_count_t frames[SLOTS] = {};
  int filled = 0;     // buffers read and not yet heard
  bool done = false;  // the reader has reached the end (or an error)
  bool stop = false;  // the decoder wants no more
  std::mutex lock;
  std::condition_variable changed;
};

// The reading thread: fills the buffers in turn until the end of the recording.
void read_ahead(ReadAhead& r) {
  for (int next = 0;; next = (next + 1) % ReadAhead::SLOTS) {
    {
      std::unique_lock<std::mutex> hold(r.lock);
      r.changed.wait(hold, [&] { return r.stop || r.filled < ReadAhead::SLOTS; });
      if (r.stop) return;
    }
    const sf_count_t n = sf_readf_float(r.file, r.buffer[next].data(), FRAMES_PER_READ);
    {
      std::lock_guard<std::mutex> hold(r.lock);
      r.frames[next] = n;
      if (n > 0) ++r.filled;
      if (n <= 0) r.done = true;
    }
    r.changed.notify_all();
    if (n <= 0) return;
  }
}

// Ends the run with the usage text on standard error.
[[noreturn]] void usage_exit() {
  std::fputs(USAGE, stderr);
  std::exit(EXIT_USAGE);
}

// Ends the run with "tapetone-decode: MESSAGE" on standard error.
[[noreturn]] void fail(const std::string& message, int status) {
  std::fflush(stdout);
  std::fprintf(stderr, "tapetone-decode: %s\n", message.c_str());
  std::exit(status);
}

// The options of the command line; help and version end the run with status 0,
// anything else that does not fit with the usage and status 1.
Options parse(int argc, char** argv) {
  enum { JSON = 256, CHANNEL, VERSION };
  const option longs[] = {
      {"dir", required_argument, nullptr, 'd'},         {"json", no_argument, nullptr, JSON},
      {"channel", required_argument, nullptr, CHANNEL}, {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, VERSION},       {nullptr, 0, nullptr, 0}};
  Options o;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "d:h", longs, nullptr)) != -1;) {
    const std::string value = optarg ? optarg : "";
    if (c == 'd') {
      o.dir = value;
    } else if (c == JSON) {
      o.json = true;
    } else if (c == CHANNEL && value == "left") {
      o.channel = Channel::left;
    } else if (c == CHANNEL && value == "right") {
      o.channel = Channel::right;
    } else if (c == CHANNEL && value == "mix") {
      o.channel = Channel::mix;
    } else if (c == 'h') {
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      std::exit(0);
    } else if (c == VERSION) {
      std::puts("tapetone-decode " TAPETONE_VERSION);
      std::exit(0);
    } else {
      usage_exit();
    }
  }
  if (argc - optind != 1) usage_exit();
  o.recording = argv[optind];
  if (o.dir.empty()) {
    const size_t slash = o.recording.rfind('/');
    o.dir = slash == std::string::npos ? "." : o.recording.substr(0, slash + 1);
  }
  return o;
}

// Opens the recording for reading; a failure ends the run with status 2.
SNDFILE* open_recording(const std::string& path, SF_INFO& info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) fail(path + ": " + std::strerror(errno), EXIT_FAILURE_IO);
  if (S_ISDIR(st.st_mode)) fail(path + ": " + std::strerror(EISDIR), EXIT_FAILURE_IO);
  info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) fail(path + ": " + sf_strerror(nullptr), EXIT_FAILURE_IO);
  if (info.samplerate < MIN_RATE || info.samplerate > MAX_RATE)
    fail(path + ": unsupported sample rate " + std::to_string(info.samplerate) + " (" +
             std::to_string(MIN_RATE) + " to " + std::to_string(MAX_RATE) + " are heard)",
         EXIT_FAILURE_IO);
  if (info.channels < 1) fail(path + ": no channels", EXIT_FAILURE_IO);
  return file;
}

// Decodes the recording, writes each program's image and prints its lines as
// soon as it is heard; gives the exit status, or ends the run on a failure.
int run(const Options& o) {
  struct stat st;
  if (::stat(o.dir.c_str(), &st) != 0) fail(o.dir + ": " + std::strerror(errno), EXIT_FAILURE_IO);
  if (!S_ISDIR(st.st_mode)) fail(o.dir + ": " + std::strerror(ENOTDIR), EXIT_FAILURE_IO);
  SF_INFO info;
  SNDFILE* file = open_recording(o.recording, info);

  Progress bar;
  bar.total = info.frames;
  bar.shown = ::isatty(2) && info.frames > 60LL * info.samplerate && info.frames < SF_COUNT_MAX;
  int programs = 0;
  int damaged = 0;
  std::string error;
  auto sink = [&](const Program& p) {
    std::string written;
    if (!write_image(o.dir, file_stem(p.name), p.ok ? ".bin" : ".damaged.bin", p.image, written,
                     error))
      return false;
    ++programs;
    if (!p.ok) ++damaged;
    progress_clear(bar);
    const std::string text = o.json ? json_line(p, written) : table_lines(p, written);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
  };
  auto decoder = decoder_new(info.samplerate, info.channels, o.channel, sink);
  ReadAhead ahead;
  ahead.file = file;
  for (auto& b : ahead.buffer) b.resize(static_cast<size_t>(FRAMES_PER_READ) * info.channels);
  std::thread reader(read_ahead, std::ref(ahead));
  int64_t done = 0;
  for (int next = 0; !decoder_stopped(*decoder); next = (next + 1) % ReadAhead::SLOTS) {
    {
      std::unique_lock<std::mutex> hold(ahead.lock);
      ahead.changed.wait(hold, [&] { return ahead.filled > 0 || ahead.done; });
      if (ahead.filled == 0) break;
    }
    decoder_feed(*decoder, ahead.buffer[next].data(), ahead.frames[next]);
    done += ahead.frames[next];
    progress_draw(bar, done);
    {
      std::lock_guard<std::mutex> hold(ahead.lock);
      --ahead.filled;
    }
    ahead.changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(ahead.lock);
    ahead.stop = true;
  }
  ahead.changed.notify_all();
  reader.join();
  const int read_error = sf_error(file);
  const std::string read_message = sf_strerror(file);
  sf_close(file);
  // Reading that stopped before the frames the file declares, or on an error,
  // may hide programs: the programs heard so far are handed on, then it fails.
  // (An MP3 file declares an estimate, some thousand frames more than it holds.)
  const bool declared = info.frames > 0 && info.frames < SF_COUNT_MAX &&
                        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
  const bool short_read = !decoder_stopped(*decoder) && error.empty() &&
                          (read_error != SF_ERR_NO_ERROR || (declared && done < info.frames));
  if (error.empty()) decoder_finish(*decoder);
  progress_clear(bar);
  if (!error.empty()) fail(error, EXIT_FAILURE_IO);
  if (short_read)
    fail(o.recording + ": reading stopped at " +
             clock_text(static_cast<double>(done) / info.samplerate) + ", frame " +
             std::to_string(done) + " of " + std::to_string(info.frames) +
             (read_error != SF_ERR_NO_ERROR ? ": " + read_message : ""),
         EXIT_FAILURE_IO);
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(std::string("standard output: ") + std::strerror(errno), EXIT_FAILURE_IO);
  if (programs == 0) fail(o.recording + ": no program found", EXIT_DAMAGED);
  return damaged > 0 ? EXIT_DAMAGED : 0;
}

}  // namespace
}  // namespace tapetone::decode

int main(int argc, char** argv) {
  // A file size limit makes a write fail (and the image be cleaned up) rather
  // than end the run half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  return tapetone::decode::run(tapetone::decode::parse(argc, argv));
}
