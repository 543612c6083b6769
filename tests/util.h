// Helpers shared by the tests: temporary directories, files, images, CRC-32, the
// failure report's checks and a runner for the real executables and other
// programs, their standard streams wired as a test asks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tapetone::test {

using Bytes = std::vector<uint8_t>;

// A fresh directory below /tmp (mode 0755), removed with all it holds at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);
uint32_t crc32(const Bytes& bytes);

// An image file's bytes: the name at 5, start address at 16, length at 18,
// payload at 258; everything else zero. `size` 0 means just large enough.
Bytes make_image(const std::string& name10, int start, int length, const Bytes& payload,
                 size_t size = 0);

// The worked example: the name ABCDEFGHIJ, start address 0x1234 and the three
// payload bytes 00 FF 55, and the progress line its conversion prints.
extern const Bytes kExample;
extern const std::string kProgress;

// The worked examples' conversions as they must come out: the image, the CRC-32
// and size of its WAV file, and the progress line (the example and the empty image).
struct WorkedExample {
  Bytes image;
  uint32_t crc;
  size_t size;
  std::string line;
};
extern const WorkedExample kWorkedExamples[2];

// The file size the conversion gives for an image, counted from its fields.
size_t expected_wav_size(const Bytes& image);

// How a standard stream of the child is wired.
enum class Stream { capture, closed, full, broken_pipe, terminal };

struct RunOptions {
  std::string cwd;              // empty: the current directory
  Stream in = Stream::capture;  // capture: /dev/null; closed: no descriptor 0
  Stream out = Stream::capture;
  Stream err = Stream::capture;
  long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, -1 for none
  long address_space_limit = -1;  // RLIMIT_AS in bytes, -1 for none
  long data_limit = -1;           // RLIMIT_DATA in bytes, -1 for none
  bool unprivileged = false;      // run as uid and gid 65534
};

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  double seconds = 0;
};

// Runs the program `exe` with `args`, its standard streams wired and its limits
// set as `options` say, and collects what it leaves.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Runs the tapetone under test with `args`.
RunResult run_tapetone(const std::vector<std::string>& args, const RunOptions& options = {});

// A run started and not yet waited for, so that a test can act while it runs.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read ends of the capture pipes, -1 when not captured
  int err = -1;
  double started = 0;
};
// Starts `exe`, or the tapetone under test, with `args`.
Child start_program(const std::string& exe, const std::vector<std::string>& args,
                    const RunOptions& options = {});
Child start_tapetone(const std::vector<std::string>& args, const RunOptions& options = {});

// Collects the child's output until it ends (killed after `limit_seconds`).
RunResult finish(Child& child, double limit_seconds = 20);

// The path of the tapetone under test.
std::string tapetone_exe();

// The character that a program of this platform joins a folder and a name
// with: '/', on Windows '\\'.
char joining_separator();

// The samples of cycles written as 'L' (long: 16 low, 16 high) and 'S' (short:
// 8 low, 8 high).
Bytes cycles(const std::string& pattern);

// Converts `image` in memory as a run does once the file is loaded: BIN holds
// its first bytes (zero after its end), then the header, the tape image and the
// size patch go into BUF. Gives the file's bytes, which stay valid until the
// next conversion. The progress line goes to the console as redirected.
std::span<const uint8_t> convert_in_memory(std::span<const uint8_t> image);

// The lines of a failure report, split at CR LF.
std::vector<std::string> report_lines(const std::string& err);

// True when `line` is a back-trace line of a failure report: "  $" and a 16-digit
// address, then nothing or "  ROUTINE,  line N of FILE"; `routine` and `file` get
// the routine's name and its file when they are there.
bool is_trace_line(std::string_view line, std::string* routine = nullptr,
                   std::string* file = nullptr);

// The second line of the failure report in `r.err` (class name and message) when
// the report has the structure of one: the header line with a 16-digit address,
// back-trace lines (at most 16 callers), an empty line, every line ended by CR
// LF. Otherwise a text that says what is wrong, followed by the whole of `r.err`.
std::string report_message(const RunResult& r);

// The names of what the folder `dir` holds (files, folders, links), sorted.
std::vector<std::string> files_in(const std::string& dir);

// What is wrong with `wav` as the conversion of `image`, heard through the loader
// model: the header block's fields, the count bytes, the payload, the leaders
// and the gap. Empty when nothing is.
std::string tape_mismatch(std::span<const uint8_t> wav, const Bytes& image);

}  // namespace tapetone::test
