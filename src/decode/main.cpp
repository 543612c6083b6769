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
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "decode/copies.h"
#include "decode/decoder.h"
#include "decode/files.h"
#include "decode/report.h"
#include "decode/source.h"

namespace tapetone::decode {
namespace {

constexpr const char* USAGE =
    "usage: tapetone-decode [-d DIR] [-n|--list] [--json] [--channel=left|right|mix] [-h|--help] "
    "[--version] RECORDING...\n";
constexpr const char* HELP =
    "Hears recordings of a cassette and writes each program on them as an image.\n"
    "RECORDING is a sound file, or - for standard input (a file named - is ./-).\n"
    "Copies of a program, on one recording or on several, make one image, each\n"
    "byte from a copy that heard it clearly.\n"
    "\n"
    "  -d, --dir=DIR     write the images to DIR (default: the first recording's\n"
    "                    folder, the current folder for standard input)\n"
    "  -n, --list        hear the recordings and show what they hold, with the\n"
    "                    file each image would get, but write nothing\n"
    "      --json        one JSON object per program instead of the table\n"
    "      --channel=CH  left, right or mix (default: the channel with the signal)\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n"
    "\n"
    "Exit status: 0 all programs ok, 1 usage, 2 a recording cannot be read or an\n"
    "image or standard output cannot be written, 3 no program found or a program\n"
    "damaged.\n";
constexpr const char* TRY = "Try 'tapetone-decode --help'.\n";

// Samples read at a time: the frames of a read shrink as the channels grow.
constexpr int SAMPLES_PER_READ = 32768;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_FAILURE_IO = 2;
constexpr int EXIT_DAMAGED = 3;

// The program's own standard error; `stderr` itself becomes the stream that
// passes the libraries' messages on under the program's prefix.
FILE* err_out = stderr;

struct Options {
  std::string dir;
  bool dir_given = false;
  bool json = false;
  bool list = false;
  Channel channel = Channel::automatic;
  std::vector<std::string> recordings;  // as given, "-" for standard input
};

// The recording as messages name it.
std::string recording_name(const std::string& path) {
  return path == "-" ? "standard input" : shown(path);
}

// The progress bar on standard error, drawn only on a terminal.
struct Progress {
  bool shown = false;
  int64_t total = 0;
  int percent = -1;
};

// Takes the bar off the terminal, so that a line of output can go there.
void progress_clear(Progress& bar) {
  if (bar.shown && bar.percent >= 0) std::fputs("\r\033[K", err_out);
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
  std::fputs(line, err_out);
}

// Buffers of samples read ahead.
constexpr int SLOTS = 4;

// What the run keeps from one recording to the next, so that hearing several
// in turn takes no more memory than hearing one: the decoder and the buffers.
struct Room {
  std::unique_ptr<Decoder> decoder;
  std::vector<float> buffer[SLOTS];
};

// Reading and hearing overlap: a second thread reads the recording into a few
// fixed buffers while the decoder hears those already read.
struct ReadAhead {
  SNDFILE* file = nullptr;
  sf_count_t frames_per_read = 0;
  std::vector<float>* buffer = nullptr;  // SLOTS of them
  sf_count_t frames[SLOTS] = {};
  int filled = 0;     // buffers read and not yet heard
  bool done = false;  // the reader has reached the end (or an error)
  bool stop = false;  // the decoder wants no more
  std::mutex lock;
  std::condition_variable changed;
};

// The reading thread: fills the buffers in turn until the end of the recording.
void read_ahead(ReadAhead& r) {
  for (int next = 0;; next = (next + 1) % SLOTS) {
    {
      std::unique_lock<std::mutex> hold(r.lock);
      r.changed.wait(hold, [&] { return r.stop || r.filled < SLOTS; });
      if (r.stop) return;
    }
    const sf_count_t n = sf_readf_float(r.file, r.buffer[next].data(), r.frames_per_read);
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

// Ends the run with "tapetone-decode: MESSAGE" and a pointer to the help on
// standard error, status 1.
[[noreturn]] void usage_fail(const std::string& message) {
  std::fprintf(err_out, "tapetone-decode: %s\n%s", message.c_str(), TRY);
  std::exit(EXIT_USAGE);
}

// Ends the run with "tapetone-decode: MESSAGE" on standard error.
[[noreturn]] void fail(const std::string& message, int status) {
  std::fflush(stdout);
  discard_temporary();
  std::fprintf(err_out, "tapetone-decode: %s\n", message.c_str());
  std::exit(status);
}

// The option as the user wrote it, for a message about it.
std::string option_text(char** argv, int index) {
  const std::string arg = argv[index];
  return shown(arg.substr(0, arg.find('=')));
}

// The options of the command line; help and version end the run with status 0,
// anything that does not fit with a message saying what and status 1.
Options parse(int argc, char** argv) {
  enum { JSON = 256, CHANNEL, VERSION };
  const option longs[] = {{"dir", required_argument, nullptr, 'd'},
                          {"list", no_argument, nullptr, 'n'},
                          {"json", no_argument, nullptr, JSON},
                          {"channel", required_argument, nullptr, CHANNEL},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, VERSION},
                          {nullptr, 0, nullptr, 0}};
  Options o;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":d:nh", longs, nullptr)) != -1;) {
    const std::string value = optarg ? optarg : "";
    const bool long_form = std::strncmp(argv[optind - 1], "--", 2) == 0;
    if (c == 'd') {
      if (value.empty()) usage_fail("the folder given with -d or --dir is empty");
      o.dir = value;
      o.dir_given = true;
    } else if (c == 'n') {
      o.list = true;
    } else if (c == JSON) {
      o.json = true;
    } else if (c == CHANNEL) {
      if (value == "left") {
        o.channel = Channel::left;
      } else if (value == "right") {
        o.channel = Channel::right;
      } else if (value == "mix") {
        o.channel = Channel::mix;
      } else {
        usage_fail("invalid channel '" + shown(value) + "' (left, right or mix)");
      }
    } else if (c == 'h') {
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      std::exit(0);
    } else if (c == VERSION) {
      std::puts("tapetone-decode " TAPETONE_VERSION);
      std::exit(0);
    } else if (c == ':') {
      usage_fail(long_form ? "option '" + option_text(argv, optind - 1) + "' requires an argument"
                           : "option requires an argument -- '" +
                                 shown(std::string(1, static_cast<char>(optopt))) + "'");
    } else if (long_form && optopt != 0) {
      usage_fail("option '" + option_text(argv, optind - 1) + "' doesn't allow an argument");
    } else if (long_form) {
      usage_fail("unrecognized option '" + option_text(argv, optind - 1) + "'");
    } else {
      usage_fail("invalid option -- '" + shown(std::string(1, static_cast<char>(optopt))) + "'");
    }
  }
  if (argc - optind == 0) usage_fail("no recording given");
  o.recordings.assign(argv + optind, argv + argc);
  if (std::count(o.recordings.begin(), o.recordings.end(), "-") > 1)
    usage_fail("standard input can be heard only once");
  return o;
}

// The folder of the images: DIR, or else the first recording's folder when
// that recording (at `path`, open as `source`) is a file, and the current
// folder for standard input, a pipe or a device.
std::string image_folder(const Options& o, const std::string& path, const Source& source) {
  if (o.dir_given) return o.dir;
  const size_t slash = path.rfind('/');
  if (!source.regular || path == "-" || slash == std::string::npos) return ".";
  return path.substr(0, slash + 1);
}

// Ends the run unless `dir` is a folder.
void check_folder(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    fail(shown(dir) + ": " + std::strerror(errno), EXIT_FAILURE_IO);
  if (!S_ISDIR(st.st_mode)) fail(shown(dir) + ": " + std::strerror(ENOTDIR), EXIT_FAILURE_IO);
}

// Standard output as the run goes: after a failed write (a reader that left,
// a full disk) nothing more is written to it, but every image still is.
struct Output {
  int failed = 0;  // errno of the first failed write, 0 for none
};

// Writes `text` to standard output at once, unless a write failed before;
// notes the first failure.
void output(Output& out, const std::string& text) {
  if (out.failed != 0) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    out.failed = errno != 0 ? errno : EIO;
}

// Opens the recording at `path` for reading; a failure ends the run with status 2.
SNDFILE* open_recording(const std::string& path, Source& source, SF_INFO& info) {
  std::string error;
  SNDFILE* file = source_open(source, path, info, error);
  const std::string name = recording_name(path);
  if (file == nullptr) {
    // libsndfile refuses a header whose rate is zero before saying so.
    if (error.find("SF_INFO") != std::string::npos) error = "unsupported sample rate";
    fail(name + ": " + error, EXIT_FAILURE_IO);
  }
  std::string refused;
  if (info.samplerate < MIN_RATE || info.samplerate > MAX_RATE)
    refused = "unsupported sample rate " + std::to_string(info.samplerate) + " (" +
              std::to_string(MIN_RATE) + " to " + std::to_string(MAX_RATE) + " are heard)";
  else if (info.channels < 1)
    refused = "no channels";
  if (!refused.empty()) {
    sf_close(file);
    fail(name + ": " + refused, EXIT_FAILURE_IO);
  }
  return file;
}

// Starts the reading thread with the signals that end a run blocked in it, so
// that they reach the main thread; false when no thread can be had.
bool start_reader(std::thread& reader, ReadAhead& ahead) {
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  bool started = true;
  try {
    reader = std::thread(read_ahead, std::ref(ahead));
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

// Ends the reading thread, if it runs.
void stop_reader(ReadAhead& ahead, std::thread& reader) {
  if (!reader.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(ahead.lock);
    ahead.stop = true;
  }
  ahead.changed.notify_all();
  reader.join();
}

// Whether the recording declares how many frames it holds. An MP3 file gives
// an estimate, some thousand frames more than it holds; a stream that could not
// know its length when it began puts a placeholder of 2 or 4 GiB of data in its
// header (the largest sizes a WAV file can give).
bool declared_frames(const SF_INFO& info) {
  if (info.frames <= 0 || info.frames >= SF_COUNT_MAX) return false;
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return false;
  int bytes = 2;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      bytes = 1;
      break;
    case SF_FORMAT_PCM_24:
      bytes = 3;
      break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      bytes = 4;
      break;
    case SF_FORMAT_DOUBLE:
      bytes = 8;
      break;
    default:
      break;
  }
  const double data = static_cast<double>(info.frames) * info.channels * bytes;
  return data < 0x7FFFF000;
}

// Hears recording number `index` of the command line to its end, each program
// into `copies`, with the decoder and buffers in `room`; the first recording gives the images'
// folder to `naming` (unless -d did), and every one that is a file is kept from being replaced.
// Reading that stopped before the frames the file declares, or on an error,
// may hide programs: the programs heard so far are kept and the message that
// says where it stopped is given (empty when it read to the end). Any other
// failure ends the run.
std::string hear_recording(const Options& o, int index, Naming& naming, Copies& copies,
                           Room& room) {
  const std::string& path = o.recordings[static_cast<size_t>(index)];
  SF_INFO info;
  Source source;
  SNDFILE* file = open_recording(path, source, info);
  if (index == 0) {
    naming.dir = image_folder(o, path, source);
    if (!o.dir_given) check_folder(naming.dir);
  }
  if (source.regular) naming.recordings.emplace_back(source.dev, source.ino);

  Progress bar;
  bar.total = info.frames;
  bar.shown = ::isatty(::fileno(err_out)) && source.regular &&
              info.frames > 60LL * info.samplerate && info.frames < SF_COUNT_MAX;
  auto sink = [&](const Program& p) {
    copies_add(copies, p, doubtful_bytes(p), index);
    return true;
  };
  if (room.decoder)
    decoder_start(*room.decoder, info.samplerate, info.channels, o.channel, sink);
  else
    room.decoder = decoder_new(info.samplerate, info.channels, o.channel, sink);
  Decoder* decoder = room.decoder.get();
  ReadAhead ahead;
  ahead.file = file;
  ahead.frames_per_read = std::max(1, SAMPLES_PER_READ / info.channels);
  ahead.buffer = room.buffer;
  for (int k = 0; k < SLOTS; ++k)
    room.buffer[k].resize(static_cast<size_t>(ahead.frames_per_read) * info.channels);
  // The reading thread ends before `ahead` goes, also when hearing fails.
  std::thread reader;
  struct Joined {
    ReadAhead& ahead;
    std::thread& reader;
    ~Joined() { stop_reader(ahead, reader); }
  } joined{ahead, reader};
  int64_t done = 0;  // frames read
  if (start_reader(reader, ahead)) {
    for (int next = 0; !decoder_stopped(*decoder); next = (next + 1) % SLOTS) {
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
    stop_reader(ahead, reader);
  } else {
    // No second thread to be had: read and hear in turn.
    while (!decoder_stopped(*decoder)) {
      const sf_count_t n = sf_readf_float(file, ahead.buffer[0].data(), ahead.frames_per_read);
      if (n <= 0) break;
      decoder_feed(*decoder, ahead.buffer[0].data(), n);
      done += n;
      progress_draw(bar, done);
    }
  }
  const int read_error = sf_error(file);
  const std::string read_message = sf_strerror(file);
  sf_close(file);
  source_close(source);
  progress_clear(bar);
  if (source.error != 0) {
    const std::string spool =
        source.spool_failed ? "cannot keep a spool in " + shown(source.spool_dir) + ": " : "";
    fail(recording_name(path) + ": " + spool + std::strerror(source.error), EXIT_FAILURE_IO);
  }
  const bool short_read =
      read_error != SF_ERR_NO_ERROR || (declared_frames(info) && done < info.frames);
  decoder_finish(*decoder);
  if (!short_read) return "";
  return recording_name(path) + ": reading stopped at " +
         clock_text(static_cast<double>(done) / info.samplerate) + ", frame " +
         std::to_string(done) + " of " + std::to_string(info.frames) +
         (read_error != SF_ERR_NO_ERROR ? ": " + read_message : "");
}

// Hears every recording in turn, merging the copies of each program, then
// writes each program's image (or, listing, only names it) and prints its
// lines; gives the exit status, or ends the run on a failure.
int run(const Options& o) {
  // A folder given is checked first, so that a run with nowhere to write
  // ends before it reads.
  if (o.dir_given) check_folder(o.dir);
  Naming naming;
  Copies copies;
  Room room;
  std::string stopped;  // where the first recording read short stopped
  for (size_t k = 0; k < o.recordings.size(); ++k) {
    const std::string message = hear_recording(o, static_cast<int>(k), naming, copies, room);
    if (stopped.empty()) stopped = message;
  }

  Output out;
  int programs = 0;
  int damaged = 0;
  std::string error;
  for (const Merged& m : copies.programs) {
    const Program p = merged_program(m);
    const std::string stem = file_stem(p.name);
    const std::string suffix = p.ok ? ".bin" : ".damaged.bin";
    std::string written;
    if (o.list) {
      written = next_name(naming, stem, suffix);
    } else if (!write_image(naming, stem, suffix, p.image, written, error)) {
      break;
    }
    ++programs;
    if (!p.ok) ++damaged;
    output(out, o.json ? json_line(p, written, m.copies, o.recordings)
                       : table_lines(p, written, m.copies, o.recordings));
  }
  if (!error.empty()) fail(error, EXIT_FAILURE_IO);
  if (programs > 0 && !o.json) output(out, summary_line(programs, damaged));
  if (out.failed != 0)
    fail(std::string("standard output: ") + std::strerror(out.failed), EXIT_FAILURE_IO);
  if (!stopped.empty()) fail(stopped, EXIT_FAILURE_IO);
  if (programs == 0) {
    if (o.recordings.size() == 1)
      fail(recording_name(o.recordings[0]) + ": no program found", EXIT_DAMAGED);
    fail("no program found in the " + std::to_string(o.recordings.size()) + " recordings",
         EXIT_DAMAGED);
  }
  return damaged > 0 ? EXIT_DAMAGED : 0;
}

// A signal that ends the run: no temporary file is left, and the run ends as
// the signal would have ended it.
void end_by_signal(int signal) {
  discard_temporary();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// What a library writes to standard error goes out line by line under the
// program's prefix, its control bytes shown.
struct Chatter {
  std::string line;
};

ssize_t chatter_write(void* cookie, const char* bytes, size_t size) {
  auto& chatter = *static_cast<Chatter*>(cookie);
  for (size_t k = 0; k < size; ++k) {
    if (bytes[k] != '\n') {
      if (chatter.line.size() < 4096) chatter.line += bytes[k];
      continue;
    }
    std::fprintf(err_out, "tapetone-decode: %s\n", shown(chatter.line).c_str());
    chatter.line.clear();
  }
  return static_cast<ssize_t>(size);
}

// Makes `stderr` the libraries' stream; the program's own messages keep the
// real standard error.
void prefix_library_messages() {
  static Chatter chatter;
  cookie_io_functions_t io = {nullptr, chatter_write, nullptr, nullptr};
  FILE* stream = ::fopencookie(&chatter, "w", io);
  if (stream == nullptr) return;
  std::setvbuf(stream, nullptr, _IOLBF, 0);
  err_out = stderr;
  stderr = stream;
}

}  // namespace
}  // namespace tapetone::decode

int main(int argc, char** argv) {
  using namespace tapetone::decode;
  // A file size limit makes a write fail (and the image be cleaned up) rather
  // than end the run half-way; a reader of standard output that leaves ends
  // the run's output, not the writing of its images.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  for (int s : {SIGINT, SIGTERM, SIGHUP})
    if (std::signal(s, end_by_signal) == SIG_IGN) std::signal(s, SIG_IGN);
  prefix_library_messages();
  try {
    return run(parse(argc, argv));
  } catch (const std::bad_alloc&) {
    fail("out of memory", EXIT_FAILURE_IO);
  }
}
