// tapetone-decode among the habits of the shell, each run a real process:
// standard input and pipes, a reader that leaves, signals during a write,
// memory, process and file limits, names that are not UTF-8 or hold control
// bytes, names of images, the list mode and the round trip with tapetone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "recording.h"
#include "signal/tape_format.h"

namespace tapetone::test {
namespace {

const std::string kDecoder = TAPETONE_DECODE_EXE;

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The summary line of a table: the line before the tape's health, which
// follows it to the end (the programs to record again, then the side's
// figures); empty when there is none.
std::string summary_of(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  const auto health = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("record again:");
  });
  if (health == lines.begin() || health == lines.end()) return "";
  EXPECT_TRUE(lines.back().starts_with("the side: speed ")) << text;
  return *(health - 1);
}

const Bytes kGame = make_image("GAME      ", 0x2C00, 300, Bytes(300, 0xA5));
const Bytes kOne = make_image("ONE", 0x8000, 1, Bytes{0x42});

// A recording of the example, GAME and ONE, with `gap` seconds of silence
// after each, as DIR/NAME.
std::string three_programs(const TempDir& dir, const std::string& name, double gap = 0.5) {
  TempDir scratch;
  const Sound pause = silence(44100, gap);
  write_sound(dir / name, join({read_sound(tapetone_wav(scratch, "a", kExample)), pause,
                                read_sound(tapetone_wav(scratch, "b", kGame)), pause,
                                read_sound(tapetone_wav(scratch, "c", kOne)), pause}));
  return dir / name;
}

// Standard input is `-`, a pipe for every format, looking back where the
// format needs to; images go to the current folder.
TEST(StandardInput, EveryFormatThroughAPipe) {
  TempDir dir;
  const std::string wav = three_programs(dir, "tape.wav");
  sox({wav, "-b", "16", dir / "tape.flac"});
  sox({wav, dir / "tape.ogg"});
  sox({wav, "-C", "128", dir / "tape.mp3"});
  sox({wav, "-b", "24", dir / "tape.aiff"});
  write_file(dir / "-", read_file(wav));
  // A stream written as it is recorded: its header cannot know the length.
  Bytes live = read_file(wav);
  const std::string text(live.begin(), live.end());
  for (size_t at : {size_t(4), text.find("data") + 4})
    for (size_t k = 0; k < 4; ++k) live[at + k] = 0xFF;
  write_file(dir / "live.wav", live);
  const struct {
    const char* what;
    std::string command;  // run in DIR/out
  } rows[] = {
      {"WAV through a pipe", "cat ../tape.wav | " + quoted(kDecoder) + " -"},
      {"WAV of unknown length", "cat ../live.wav | " + quoted(kDecoder) + " -"},
      {"FLAC through a pipe", "cat ../tape.flac | " + quoted(kDecoder) + " -"},
      {"Ogg through a pipe", "cat ../tape.ogg | " + quoted(kDecoder) + " -"},
      {"MP3 through a pipe", "cat ../tape.mp3 | " + quoted(kDecoder) + " -"},
      {"AIFF through a pipe", "cat ../tape.aiff | " + quoted(kDecoder) + " -"},
      {"FLAC through /dev/stdin", "cat ../tape.flac | " + quoted(kDecoder) + " /dev/stdin"},
      {"FLAC through a FIFO by name", "mkfifo fifo && { cat ../tape.flac > fifo & } && " +
                                          quoted(kDecoder) + " -d . fifo; s=$?; rm fifo; exit $s"},
      {"a file as standard input", quoted(kDecoder) + " - < ../tape.flac"},
      {"a file named -", quoted(kDecoder) + " -d . ../-"},
  };
  const std::vector<std::string> images = {"ABCDEFGHIJ.bin", "GAME.bin", "ONE.bin"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string out = dir / "out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    const RunResult r = bash(row.command, {.cwd = out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(files_in(out), images) << r.out;
    EXPECT_EQ(read_file(out + "/ABCDEFGHIJ.bin"), heard_image(kExample));
    EXPECT_EQ(read_file(out + "/GAME.bin"), heard_image(kGame));
    EXPECT_EQ(read_file(out + "/ONE.bin"), heard_image(kOne));
    EXPECT_EQ(summary_of(r.out), "3 programs: 3 ok, 0 damaged");
  }
}

const std::string kNothingCame =
    "tapetone-decode: standard input: empty: nothing came in (did the program writing into the "
    "pipe start?)\n";

TEST(StandardInput, WhatCannotBeRead) {
  TempDir dir, made;
  const std::string wav = tapetone_wav(made, "example", kExample);
  const std::string out = made / "out";
  std::filesystem::create_directory(out);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string tty = ptsname(terminal);
  const struct {
    const char* what;
    std::string command;
    std::string message;
  } rows[] = {
      {"a terminal", quoted(kDecoder) + " - < " + tty,
       "tapetone-decode: standard input: is a terminal; pipe a recording in, or give its file\n"},
      {"closed", quoted(kDecoder) + " - <&-",
       "tapetone-decode: standard input: Bad file descriptor\n"},
      // Nothing came: the input is said to be empty, not of an unknown format.
      {"nothing", ": | " + quoted(kDecoder) + " -", kNothingCame},
      {"/dev/null", quoted(kDecoder) + " - < /dev/null", kNothingCame},
      {"a recording program that is not there",
       "tapetone-no-such-recorder -t wav 2>/dev/null | " + quoted(kDecoder) + " -", kNothingCame},
      {"a spool that cannot grow",
       "cat " + quoted(wav) + " | (ulimit -f 64; TMPDIR=" + quoted(dir.path()) + " exec " +
           quoted(kDecoder) + " -d " + quoted(out) + " -)",
       "tapetone-decode: standard input: cannot keep a spool in " + dir.path() +
           ": File too large\n"},
      {"no folder for the spool", ": | TMPDIR=/nonexistent " + quoted(kDecoder) + " -",
       "tapetone-decode: standard input: cannot keep a spool in /nonexistent: No such file or "
       "directory\n"},
      {"not audio", "head -c 50000 /dev/zero | tr '\\0' x | " + quoted(kDecoder) + " -",
       "tapetone-decode: standard input: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const RunResult r = bash(row.command, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(row.message)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(files_in(dir.path()).empty());
    EXPECT_TRUE(files_in(out).empty());
  }
  close(terminal);
}

// Seconds on a steady clock.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How a stream is fed to `tapetone-decode -`.
struct Feed {
  double bytes_per_second = 0;  // 0: as fast as the pipe takes it
  size_t stall_at = 0;          // the writer stops here and holds the pipe open (0: never)
  double signal_after = -1;     // seconds after the stall (or the last byte) to send `signal`
  int signal = SIGINT;
  bool writer_hit = false;  // the signal ends the writer too: the pipe closes with it
};

// A line of standard output and when it came, in seconds from the first byte fed.
struct TimedLine {
  double at;
  std::string text;
};

struct LiveRun {
  std::vector<TimedLine> lines;
  RunResult result;
  double closed_at = -1;  // when the pipe was closed, from the first byte fed
};

// Runs tapetone-decode with `args` (its recording `-`) in `cwd`, `bytes` fed
// through a pipe as `feed` says, and times each line of its output.
LiveRun feed_live(const Bytes& bytes, const std::vector<std::string>& args, const std::string& cwd,
                  const Feed& feed) {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(kDecoder.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kDecoder.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  LiveRun run;
  const double start = now_seconds();
  std::atomic<bool> signalled{false};
  std::atomic<double> closed_at{-1};
  std::thread writer([&] {
    const size_t end = feed.stall_at > 0 ? feed.stall_at : bytes.size();
    const size_t step = feed.bytes_per_second > 0 ? size_t(feed.bytes_per_second / 100) : 65536;
    for (size_t at = 0; at < end;) {
      const size_t n = std::min(step, end - at);
      if (write(in[1], bytes.data() + at, n) != ssize_t(n)) break;
      at += n;
      if (feed.bytes_per_second > 0) {
        const double due = start + double(at) / feed.bytes_per_second;
        const double wait = due - now_seconds();
        if (wait > 0) usleep(useconds_t(wait * 1e6));
      }
    }
    // A stalled writer holds the pipe open until the signal: then it ends
    // with it, or goes on holding the pipe open for a while.
    if (feed.stall_at > 0) {
      while (!signalled) usleep(10000);
      if (!feed.writer_hit) usleep(1500000);
    }
    closed_at = now_seconds() - start;
    close(in[1]);
  });
  std::string pending, errors;
  double fed_at = -1;  // when the writer was done writing
  for (bool open_out = true, open_err = true; open_out || open_err;) {
    pollfd fds[2] = {{open_out ? out[0] : -1, POLLIN, 0}, {open_err ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 10);
    const double t = now_seconds() - start;
    char buffer[4096];
    if (fds[0].revents) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) open_out = false;
      for (ssize_t k = 0; k < n; ++k) {
        if (buffer[k] != '\n') {
          pending += buffer[k];
          continue;
        }
        run.lines.push_back({t, pending});
        run.result.out += pending + "\n";
        pending.clear();
      }
    }
    if (fds[1].revents) {
      const ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n <= 0) open_err = false;
      if (n > 0) errors.append(buffer, size_t(n));
    }
    // The signal goes once the writer has stalled (or written all) for a while.
    const size_t end = feed.stall_at > 0 ? feed.stall_at : bytes.size();
    const double written = feed.bytes_per_second > 0 ? double(end) / feed.bytes_per_second : 0;
    if (fed_at < 0 && t >= written) fed_at = t;
    if (feed.signal_after >= 0 && !signalled && fed_at >= 0 && t >= fed_at + feed.signal_after) {
      kill(pid, feed.signal);
      signalled = true;
    }
    if (t > 100) kill(pid, SIGKILL);
  }
  signalled = true;
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  close(err[0]);
  run.result.err = errors;
  run.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.closed_at = closed_at;
  return run;
}

// A recording of `images` one after the other, `gap` seconds of silence after
// each, as 16-bit WAV bytes, and where each one's signal ends (seconds).
struct Stream16 {
  Bytes wav;
  std::vector<double> ends;
};

Stream16 stream_of(const std::vector<const Bytes*>& images, double gap) {
  TempDir scratch;
  std::vector<Sound> parts;
  Stream16 s;
  double at = 0;
  int n = 0;
  for (const Bytes* image : images) {
    parts.push_back(read_sound(tapetone_wav(scratch, "p" + std::to_string(++n), *image)));
    at += double(parts.back().samples.size()) / 44100;
    s.ends.push_back(at);
    parts.push_back(silence(44100, gap));
    at += gap;
  }
  write_sound(scratch / "stream.wav", join(parts), true);
  s.wav = read_file(scratch / "stream.wav");
  return s;
}

// A stream played into a pipe at the speed of the tape: each program's line
// comes within a second of its block's end, while the pipe is still open; the
// images are exact.
TEST(LiveStream, LinesComeAsTheProgramsEnd) {
  const Stream16 s = stream_of({&kOne, &kExample}, 1.0);
  TempDir dir;
  const LiveRun run = feed_live(s.wav, {"-"}, dir.path(), {.bytes_per_second = 88200});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  std::vector<TimedLine> programs;
  for (const TimedLine& line : run.lines)
    if (line.text.starts_with("  00:")) programs.push_back(line);
  ASSERT_EQ(programs.size(), 2u) << run.result.out;
  const char* names[] = {"ONE", "ABCDEFGHIJ"};
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_NE(programs[k].text.find(std::string("\"") + names[k]), std::string::npos)
        << programs[k].text;
    // The 44 bytes of the WAV header come before the first sample.
    const double end = s.ends[k] + 44.0 / 88200;
    std::printf("%s: its line %.3f s after its block's end\n", names[k], programs[k].at - end);
    EXPECT_GT(programs[k].at, end - 0.05);
    EXPECT_LT(programs[k].at, end + 1.0);
    EXPECT_LT(programs[k].at, run.closed_at);
  }
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[run.lines.size() - 3].text, "2 programs: 2 ok, 0 damaged");
  EXPECT_EQ(run.lines[run.lines.size() - 2].text,
            "record again: none (every program ok, none with a margin below 1)");
  EXPECT_EQ(read_file(dir / "ONE.bin"), heard_image(kOne));
  EXPECT_EQ(read_file(dir / "ABCDEFGHIJ.bin"), heard_image(kExample));
}

// What ends in silence on an open stream is shown at once, before the stream
// ends: a block read from both ends around a dropout, and a header whose data
// block never comes (the tape stopped after it), once no data block can be
// its own any more.
TEST(LiveStream, WhatEndsInSilenceIsShownWhileTheStreamGoesOn) {
  TempDir dir;
  Sound game = read_sound(tapetone_wav(dir, "game", kGame));
  // GAME's header block ends at 5.30 s, its data block runs from 9.8 to 11.1 s.
  Sound dropout = game;
  for (size_t k = size_t(10.4 * 44100); k < size_t(10.42 * 44100); ++k) dropout.samples[k] = 0;
  Sound header = game;
  header.samples.resize(size_t(5.32 * 44100));
  const struct {
    const char* what;
    Sound sound;
    std::string problem;
  } rows[] = {
      {"a dropout in the data block", dropout, "              cycle out of tolerance at 00:00:10."},
      {"a header alone", header, "              no data block after the header at 00:00:05.3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    write_sound(dir / "stream.wav", join({row.sound, silence(44100, 14)}), true);
    // Written as it is recorded: the header cannot know the length.
    Bytes wav = read_file(dir / "stream.wav");
    const std::string text(wav.begin(), wav.end());
    for (size_t at : {size_t(4), text.find("data") + 4})
      for (size_t k = 0; k < 4; ++k) wav[at + k] = 0xFF;
    const LiveRun run =
        feed_live(wav, {"-"}, dir.path(), {.stall_at = wav.size(), .signal_after = 3.0});
    EXPECT_EQ(run.result.status, 3) << run.result.err;
    ASSERT_GE(run.lines.size(), 2u) << run.result.out;
    EXPECT_TRUE(run.lines[0].text.ends_with("  damaged  GAME.damaged.bin")) << run.result.out;
    EXPECT_TRUE(run.lines[1].text.starts_with(row.problem)) << run.lines[1].text;
    // Well before the signal that ends the recording, which the summary follows.
    EXPECT_LT(run.lines[0].at, run.lines.back().at - 1.0) << run.result.out;
    std::filesystem::remove(dir / "GAME.damaged.bin");
  }
}

// Ctrl-C on a stream ends the recording where it is: the programs heard are
// written, the block being read is cut off and named, the summary is printed
// and the status is the usual one; whether the writer of the pipe is hit too
// (the pipe closes) or goes on (the pipe stays open), by SIGINT or SIGTERM.
TEST(LiveStream, CtrlCKeepsWhatWasHeard) {
  const Stream16 s = stream_of({&kOne, &kExample, &kGame}, 1.0);
  // Half a second before the end of GAME's data block (of 1.3 s).
  const size_t cut = 44 + size_t((s.ends[2] - 0.5) * 44100) * 2;
  const struct {
    const char* what;
    int signal;
    bool writer_hit;
  } rows[] = {{"SIGINT, the writer hit too", SIGINT, true},
              {"SIGINT, the pipe held open", SIGINT, false},
              {"SIGTERM, the pipe held open", SIGTERM, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const LiveRun run = feed_live(
        s.wav, {"-"}, dir.path(),
        {.stall_at = cut, .signal_after = 1.0, .signal = row.signal, .writer_hit = row.writer_hit});
    EXPECT_EQ(run.result.signal, 0);
    EXPECT_EQ(run.result.status, 3) << run.result.err;
    EXPECT_EQ(files_in(dir.path()),
              (std::vector<std::string>{"ABCDEFGHIJ.bin", "GAME.damaged.bin", "ONE.bin"}));
    EXPECT_EQ(read_file(dir / "ONE.bin"), heard_image(kOne));
    EXPECT_EQ(read_file(dir / "ABCDEFGHIJ.bin"), heard_image(kExample));
    const std::vector<std::string> lines = lines_of(run.result.out);
    ASSERT_EQ(lines.size(), 9u) << run.result.out;
    EXPECT_TRUE(lines[2].starts_with("  00:00:") &&
                lines[2].ends_with("  damaged  GAME.damaged.bin"))
        << lines[2];
    EXPECT_TRUE(lines[3].starts_with("              recording ends at 00:00:")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("              play again from 00:00:")) << lines[4];
    EXPECT_EQ(lines[5], "3 programs: 2 ok, 1 damaged");
    // The program cut off is the one to record again, with its part to play again.
    EXPECT_EQ(lines[6], "record again:");
    EXPECT_TRUE(lines[7].find("\"GAME      \"  damaged") != std::string::npos &&
                lines[7].ends_with(lines[4].substr(14)))
        << lines[7];
    EXPECT_TRUE(
        run.result.err.starts_with("tapetone-decode: interrupted: standard input heard to "))
        << run.result.err;
  }
}

// A reader of standard output that leaves: every image is still written, and
// the run says so at its end.
TEST(Pipes, AReaderThatLeaves) {
  TempDir dir;
  const std::string wav = three_programs(dir, "tape.wav");
  const struct {
    const char* what;
    std::string reader;  // empty: a pipe whose reader left before the run began
  } rows[] = {
      {"a reader already gone", ""},
      {"head -1", "head -1"},
      {"head -1 of JSON", "head -1"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string out = dir / ("out" + std::to_string(++n));
    std::filesystem::create_directory(out);
    const std::string json = std::string(row.what).ends_with("JSON") ? " --json" : "";
    RunResult r;
    if (row.reader.empty()) {
      r = decode({"-d", out, wav}, {.out = Stream::broken_pipe});
    } else {
      r = bash(quoted(kDecoder) + json + " -d " + quoted(out) + " " + quoted(wav) + " 2> " +
               quoted(out + ".err") + " | " + row.reader + "; exit ${PIPESTATUS[0]}");
      r.err = text_of(out + ".err");
      EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    }
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"ABCDEFGHIJ.bin", "GAME.bin", "ONE.bin"}));
    // head may have taken every line before it left.
    if (row.reader.empty() || r.status != 0) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "tapetone-decode: standard output: Broken pipe\n");
    }
  }
}

// The signals that end a run at once (a second SIGINT or SIGTERM, a SIGHUP)
// leave no temporary file and end it as they would have, while an image's
// write is held up, with anonymous temporary files and with named ones.
TEST(Signals, NoTemporaryFileIsLeft) {
  TempDir dir;
  const std::string wav = tapetone_wav(dir, "example", kExample);
  const struct {
    int signal;
    bool named;  // the file system has no anonymous files
  } rows[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false},
              {SIGINT, true},  {SIGTERM, true},  {SIGHUP, true}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.named ? ", named" : ", anonymous"));
    const std::string out = dir / ("out" + std::to_string(++n));
    const std::string held = dir / ("held" + std::to_string(n));
    std::filesystem::create_directory(out);
    const std::string env =
        "LD_PRELOAD=" + quoted(TAPETONE_SPY) +
        " ASAN_OPTIONS=verify_asan_link_order=0 TAPETONE_SPY_HOLD=" + quoted(held) +
        (row.named ? " TAPETONE_SPY_NO_TMPFILE=1" : "");
    Child child = start_program("/bin/bash", {"-c", "exec env " + env + " " + quoted(kDecoder) +
                                                        " -d " + quoted(out) + " " + quoted(wav)});
    for (int k = 0; k < 1000 && !exists(held); ++k) usleep(10000);
    ASSERT_TRUE(exists(held));
    // The image is on its way: a named temporary file shows in the folder.
    EXPECT_EQ(files_in(out).size(), row.named ? 1u : 0u);
    kill(child.pid, row.signal);
    if (row.signal != SIGHUP) {
      // The first only ends the recording; the run goes on writing.
      usleep(200000);
      EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0);
      kill(child.pid, row.signal);
    }
    const RunResult r = finish(child);
    EXPECT_EQ(r.signal, row.signal);
    EXPECT_LT(r.seconds, 10);
    EXPECT_TRUE(files_in(out).empty());
  }
}

// A failed write leaves no temporary file, and the message names the image
// that failed; a folder's problem is the folder's.
TEST(Failures, EveryMessageNamesItsFile) {
  TempDir dir;
  const std::string wav = tapetone_wav(dir, "example", kExample);
  std::filesystem::create_directory(dir / "full");
  write_file(dir / "full/ABCDEFGHIJ.bin", {'k', 'e', 'e', 'p'});
  // A WAV header whose rate is zero.
  Bytes zero_rate = read_file(wav);
  for (int k = 24; k < 32; ++k) zero_rate[size_t(k)] = 0;
  write_file(dir / "rate0.wav", zero_rate);
  // Below the lowest rate heard: a short cycle of under three samples.
  sox({wav, "-R", "-r", "8000", dir / "rate8000.wav"});
  // An MP3 stream with noise laid into it: the MP3 decoder's own notes.
  sox({wav, "-C", "128", dir / "tape.mp3"});
  Bytes mp3 = read_file(dir / "tape.mp3");
  for (size_t k = 3000; k < 9000; ++k) mp3[k] = uint8_t(k * 7919 >> 3);
  write_file(dir / "noisy.mp3", mp3);
  write_file(dir / "line\nbreak.wav", Bytes(5000, 'x'));
  const struct {
    const char* what;
    std::vector<std::string> args;
    long file_size_limit;
    int status;
    std::string message;
  } rows[] = {
      {"the second choice fails",
       {"-d", dir / "full", wav},
       100,
       2,
       "tapetone-decode: " + dir / "full/ABCDEFGHIJ-2.bin" + ": File too large\n"},
      {"rate zero",
       {dir / "rate0.wav"},
       -1,
       2,
       "tapetone-decode: " + dir / "rate0.wav" + ": unsupported sample rate\n"},
      {"rate 8,000",
       {dir / "rate8000.wav"},
       -1,
       2,
       "tapetone-decode: " + dir / "rate8000.wav" +
           ": unsupported sample rate 8000 (11025 to 192000 are heard)\n"},
      {"a control byte in the name",
       {dir / "line\nbreak.wav"},
       -1,
       2,
       "tapetone-decode: " + dir / "line\\nbreak.wav" + ": "},
      {"a folder that is a file",
       {"-d", wav, wav},
       -1,
       2,
       "tapetone-decode: " + wav + ": Not a directory\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const RunResult r = decode(row.args, {.file_size_limit = row.file_size_limit});
    EXPECT_EQ(r.status, row.status);
    EXPECT_TRUE(r.err.starts_with(row.message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(files_in(dir / "full"), std::vector<std::string>{"ABCDEFGHIJ.bin"});
  // Whatever a library says comes under the program's prefix.
  const RunResult r = decode({"-n", dir / "noisy.mp3"});
  for (const std::string& line : lines_of(r.err))
    EXPECT_TRUE(line.starts_with("tapetone-decode: ")) << r.err;
}

// Memory: a header of 1,000 channels costs no more than one of two, and
// running short of memory is a message.
TEST(Resources, ChannelsAndMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limits give";
#else
  TempDir dir;
  // 1,000 channels of 8-bit silence, a tenth of a second.
  const int channels = 1000, frames = 4410;
  Bytes wav;
  auto put = [&](uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) wav.push_back(uint8_t(v >> 8 * k));
  };
  const uint32_t data = uint32_t(channels * frames);
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  put(36 + data, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  for (const auto& [value, bytes] : std::vector<std::pair<uint32_t, int> >{{16, 4},
                                                                           {1, 2},
                                                                           {channels, 2},
                                                                           {44100, 4},
                                                                           {44100 * channels, 4},
                                                                           {channels, 2},
                                                                           {8, 2}})
    put(value, bytes);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put(data, 4);
  wav.insert(wav.end(), data, 128);
  write_file(dir / "wide.wav", wav);
  const std::string example = tapetone_wav(dir, "example", kExample);
  const RunResult wide =
      bash("ulimit -v 60000; exec " + quoted(kDecoder) + " -n " + quoted(dir / "wide.wav"));
  EXPECT_EQ(wide.status, 3) << wide.err;
  EXPECT_EQ(wide.err, "tapetone-decode: " + dir / "wide.wav" + ": no program found\n");

  // From where the program cannot even be loaded to where it runs: every run
  // that starts ends with the images or with a message, and some with "out of
  // memory". (Where the C++ run-time cannot set up its own reserve, it gives
  // up before any of the program's code runs.)
  bool short_of_memory = false;
  for (int limit = 7000; limit <= 16000; limit += 200) {
    SCOPED_TRACE(limit);
    const RunResult r = bash("ulimit -v " + std::to_string(limit) + "; exec " + quoted(kDecoder) +
                             " -n " + quoted(example));
    if (r.status == 127 || r.err.starts_with("terminate called without an active exception"))
      continue;
    if (r.status == 2) {
      EXPECT_EQ(r.err, "tapetone-decode: out of memory\n");
      short_of_memory = true;
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;  // the program, the summary, the health
  }
  EXPECT_TRUE(short_of_memory);
#endif
}

// No thread beyond the first: the run reads and hears on one (as uid 65534,
// whom the process limit binds, as it does not bind root).
TEST(Resources, WithoutASecondThread) {
  TempDir dir;
  const std::string example = tapetone_wav(dir, "example", kExample);
  const std::string exe = dir / "tapetone-decode";
  std::filesystem::copy_file(kDecoder, exe);
  std::filesystem::create_directory(dir / "out");
  chmod((dir / "out").c_str(), 0777);
  const std::string drop =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  // (The leak checker of a sanitized build needs a thread of its own at exit.)
  const RunResult one = bash(drop + "bash -c " +
                             quoted("ulimit -u 1; ASAN_OPTIONS=detect_leaks=0 exec " + quoted(exe) +
                                    " -d " + quoted(dir / "out") + " " + quoted(example)));
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(dir / "out/ABCDEFGHIJ.bin"), heard_image(kExample));
}

// 1,000 programs of one name (each at another address, so none is a copy of
// another): each number is tried once, not once for every program before it.
TEST(Naming, OneThousandProgramsOfOneName) {
  TempDir dir;
  // Short leaders keep the recording small: 1,000 programs in about 75 MB.
  constexpr int kPrograms = 1000, kLeader = 800;
  const Bytes data = {COUNTLOW(0), COUNTHIGH(0)};
  Bytes one;
  auto cycle = [&](int half) {
    one.insert(one.end(), size_t(half), LOW);
    one.insert(one.end(), size_t(half), HIGH);
  };
  auto block = [&](const Bytes& bytes) {
    for (int k = 0; k < kLeader; ++k) cycle(LONG_HALF);
    cycle(SHORT_HALF);
    for (uint8_t b : bytes)
      for (int bit = 0; bit < BITS_PER_BYTE; ++bit) cycle(b >> bit & 1 ? LONG_HALF : SHORT_HALF);
  };
  {
    std::ofstream f(dir / "same.wav", std::ios::binary);
    const uint32_t fields[] = {16, 1 | 1 << 16, 44100, 44100, 1 | 8 << 16};
    f.write("RIFF", 4);
    f.write("\0\0\0\0WAVEfmt ", 12);
    f.write(reinterpret_cast<const char*>(fields), sizeof fields);
    f.write("data\0\0\0\0", 8);
    uint32_t size = 0;
    for (int k = 0; k < kPrograms; ++k) {
      const Bytes heard = heard_image(make_image("SAME      ", 0x1000 + k, 0, {}));
      one.clear();
      block(Bytes(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE));
      one.insert(one.end(), size_t(GAP_RUNS) * GAP_RUN, LOW);
      block(data);
      one.insert(one.end(), 4410, LOW);
      f.write(reinterpret_cast<const char*>(one.data()), long(one.size()));
      size += uint32_t(one.size());
    }
    const uint32_t riff = 36 + size;
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(&riff), 4);
    f.seekp(40);
    f.write(reinterpret_cast<const char*>(&size), 4);
  }
  std::filesystem::create_directory(dir / "out");
  const RunResult r =
      bash("exec env LD_PRELOAD=" + quoted(TAPETONE_SPY) +
           " ASAN_OPTIONS=verify_asan_link_order=0 TAPETONE_SPY_COUNT=" + quoted(dir / "count") +
           " " + quoted(kDecoder) + " -d " + quoted(dir / "out") + " " + quoted(dir / "same.wav"));
  ASSERT_TRUE(r.status == 0 || r.status == 3) << r.err;
  const std::vector<std::string> files = files_in(dir / "out");
  ASSERT_EQ(files.size(), size_t(kPrograms));
  const std::string suffix = exists(dir / "out/SAME.bin") ? ".bin" : ".damaged.bin";
  std::set<std::string> expected = {"SAME" + suffix};
  for (int k = 2; k <= kPrograms; ++k) expected.insert("SAME-" + std::to_string(k) + suffix);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
  // A few look-ups and links a program; trying every number from the first
  // would take half a million.
  const long calls = std::stol(text_of(dir / "count"));
  EXPECT_LT(calls, 5 * kPrograms + 100);
}

// The names that images get: never hidden or like an option, never like a
// damaged image's unless damaged, never the one whose conversion by tapetone
// would replace the recording.
TEST(Naming, TheRoundTripLeavesTheRecording) {
  TempDir made;
  const Bytes game = make_image("GAME", 0x2C00, 5, Bytes{1, 2, 3, 4, 5});
  const std::string source = tapetone_wav(made, "game", game);
  const struct {
    const char* what;
    std::string recording;  // in DIR
    std::string command;    // run in DIR
    std::string image;      // the image's name
    std::string converted;  // its conversion, which must not be the recording
  } rows[] = {
      {"named as the conversion", "GAME.wav", quoted(kDecoder) + " GAME.wav", "GAME-2.bin",
       "GAME-2.wav"},
      {"given with its folder", "GAME.wav", quoted(kDecoder) + " \"$PWD/GAME.wav\"", "GAME-2.bin",
       "GAME-2.wav"},
      {"as standard input", "GAME.wav", quoted(kDecoder) + " - < GAME.wav", "GAME-2.bin",
       "GAME-2.wav"},
      {"a link in DIR", "elsewhere/take.wav",
       "ln -s elsewhere/take.wav GAME.wav && " + quoted(kDecoder) + " -d . elsewhere/take.wav",
       "GAME-2.bin", "GAME-2.wav"},
      {"another recording of that name is no reason", "take.wav",
       "cp take.wav GAME.wav && " + quoted(kDecoder) + " take.wav", "GAME.bin", "GAME.wav"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    std::filesystem::create_directories(std::filesystem::path(dir / row.recording).parent_path());
    std::filesystem::copy_file(source, dir / row.recording);
    const uint32_t before = crc32(read_file(dir / row.recording));
    const RunResult r = bash(row.command, {.cwd = dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(exists(dir / row.image)) << r.out;
    const RunResult again = run_tapetone({dir / row.image});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(crc32(read_file(dir / row.recording)), before);
    EXPECT_EQ(crc32(read_file(dir / row.converted)), before);
  }
}

TEST(Naming, WhatTapeNamesBecome) {
  const struct {
    const char* name;
    bool damaged;
    std::string file;
  } rows[] = {
      {".HIDDEN", false, "_HIDDEN.bin"},
      {"..", false, "_..bin"},
      {"-rf *", false, "_rf__.bin"},
      {"A.damaged", false, "A_damaged.bin"},
      {"A.damaged", true, "A_damaged.damaged.bin"},
      {"A", true, "A.damaged.bin"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string name10 = (row.name + std::string(10, ' ')).substr(0, 10);
    const Bytes image = make_image(name10, 0x1234, 3, Bytes{0, 0xFF, 0x55});
    Bytes heard = heard_image(image);
    Bytes header(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE);
    // A damaged program: one of the fill bytes that prove the header's fields
    // is not 20.
    if (row.damaged) header[HEADER_FILL_AT + 1] = 0x21;
    write_levels(dir / "tape.wav", tape_levels(header, {COUNTLOW(3), COUNTHIGH(3), 0, 0xFF, 0x55}));
    std::filesystem::create_directory(dir / "out");
    const RunResult r = decode({"-d", dir / "out", dir / "tape.wav"});
    EXPECT_EQ(r.status, row.damaged ? 3 : 0) << r.err;
    EXPECT_EQ(files_in(dir / "out"), std::vector<std::string>{row.file}) << r.out;
  }
}

// The list mode hears everything and writes nothing; the names it shows are
// those a run then gives.
TEST(ListMode, ShowsTheNamesAndWritesNothing) {
  TempDir dir;
  const std::string wav = three_programs(dir, "tape.wav");
  std::filesystem::create_directory(dir / "out");
  write_file(dir / "out/GAME.bin", {'o', 'l', 'd'});
  std::string listed;
  for (const char* option : {"-n", "--list"}) {
    SCOPED_TRACE(option);
    const RunResult table = decode({option, "-d", dir / "out", wav});
    EXPECT_EQ(table.status, 0) << table.err;
    const RunResult json = decode({option, "--json", "-d", dir / "out", wav});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(files_in(dir / "out"), std::vector<std::string>{"GAME.bin"});
    const std::vector<std::string> lines = lines_of(table.out);
    ASSERT_EQ(lines.size(), 6u) << table.out;
    EXPECT_TRUE(lines[0].ends_with("  ok       " + dir / "out/ABCDEFGHIJ.bin")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  ok       " + dir / "out/GAME-2.bin")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("  ok       " + dir / "out/ONE.bin")) << lines[2];
    EXPECT_EQ(lines[3], "3 programs: 3 ok, 0 damaged");
    EXPECT_EQ(lines_of(json.out).size(), 3u);
    EXPECT_NE(json.out.find("\"file\": \"" + dir / "out/GAME-2.bin\""), std::string::npos);
    listed = table.out;
  }
  // The run writes what the list showed.
  const RunResult real = decode({"-d", dir / "out", wav});
  EXPECT_EQ(real.out, listed);
  EXPECT_EQ(files_in(dir / "out"),
            (std::vector<std::string>{"ABCDEFGHIJ.bin", "GAME-2.bin", "GAME.bin", "ONE.bin"}));
  // An empty recording lists nothing and says so.
  write_sound(dir / "quiet.wav", silence(44100, 1));
  const RunResult quiet = decode({"-n", dir / "quiet.wav"});
  EXPECT_EQ(quiet.status, 3);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "tapetone-decode: " + dir / "quiet.wav" + ": no program found\n");
}

// The summary line follows the table, in table mode only.
TEST(Output, SummaryAfterTheTable) {
  TempDir dir;
  const Bytes heard = heard_image(kExample);
  const Bytes header(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE);
  Bytes bad_fill = header;
  bad_fill[HEADER_FILL_AT + 1] = 0x21;
  const Bytes data = {COUNTLOW(3), COUNTHIGH(3), 0x00, 0xFF, 0x55};
  Bytes levels = tape_levels(header, data);
  // Damaged, and no copy of the others: its payload differs.
  const Bytes damaged = tape_levels(bad_fill, {COUNTLOW(3), COUNTHIGH(3), 0x00, 0xFF, 0x57});
  levels.insert(levels.end(), 44100, LOW);
  levels.insert(levels.end(), damaged.begin(), damaged.end());
  levels.insert(levels.end(), 44100, LOW);
  // Another program of the same name, address and length: not a copy.
  const Bytes other = tape_levels(header, {COUNTLOW(3), COUNTHIGH(3), 0x00, 0xFF, 0x56});
  levels.insert(levels.end(), other.begin(), other.end());
  write_levels(dir / "three.wav", levels);
  const Bytes good = tape_levels(header, data);
  write_levels(dir / "one.wav", good);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string last;
  } rows[] = {
      {{"-n", dir / "three.wav"}, 3, "3 programs: 2 ok, 1 damaged"},
      {{"-n", dir / "one.wav"}, 0, "1 program: 1 ok, 0 damaged"},
  };
  for (const auto& row : rows) {
    const RunResult r = decode(row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(summary_of(r.out), row.last) << r.out;
    const RunResult j = decode({"--json", row.args[0], row.args[1]});
    for (const std::string& line : lines_of(j.out)) EXPECT_TRUE(line.starts_with("{")) << line;
  }
}

// JSON is valid UTF-8 that a strict parser takes, whatever bytes the paths
// hold, and every path (the image's and the recording's) maps back to its
// exact bytes; on the terminal, control bytes are shown escaped.
TEST(Output, StrictJsonAndEscapedPaths) {
  TempDir dir;
  const std::string wav = tapetone_wav(dir, "example", kExample);
  const struct {
    const char* what;
    std::string folder;  // inside DIR
    std::string shown;   // in the table
  } rows[] = {
      {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"Latin-1", "caf\xE9", "caf\\xE9"},
      {"bytes that are no UTF-8", "\xFF\xFE\xC0\xAF\xED\xA0\x80",
       "\\xFF\\xFE\\xC0\\xAF\\xED\\xA0\\x80"},
      {"a newline and an escape", "a\nb\x1B[2J", "a\\nb\\x1B[2J"},
      {"a quote and a backslash", "q\"b\\s", "q\"b\\\\s"},
      {"a C1 control",
       "c\xC2\x9B"
       "1m",
       "c\\xC2\\x9B1m"},
  };
  std::string script = "set -e\n";
  std::string expected;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string out = dir / row.folder;
    std::filesystem::create_directory(out);
    const RunResult table = decode({"-n", "-d", out, wav});
    EXPECT_EQ(table.status, 0);
    // The program, the summary and the tape's health.
    ASSERT_EQ(lines_of(table.out).size(), 4u) << table.out;
    EXPECT_TRUE(lines_of(table.out)[0].ends_with(dir.path() + "/" + row.shown + "/ABCDEFGHIJ.bin"))
        << table.out;
    std::filesystem::copy_file(wav, out + "/x.wav");
    script += quoted(kDecoder) + " -n --json -d " + quoted(out) + " " + quoted(out + "/x.wav") +
              " >> " + quoted(dir / "lines.json") + "\n";
    expected += out + "/ABCDEFGHIJ.bin" + '\0' + out + "/x.wav" + '\0';
  }
  // The strict parser reads the lines; a small script maps each path back.
  const std::string map =
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
      "  o = json.loads(line)\n"
      "  path = bytes.fromhex(o['file_hex']) if 'file_hex' in o else o['file'].encode('utf-8')\n"
      "  sys.stdout.buffer.write(path + b'\\0')\n"
      "  for c in o['copies']:\n"
      "    path = bytes.fromhex(c['recording_hex']) if 'recording_hex' in c else "
      "c['recording'].encode('utf-8')\n"
      "    sys.stdout.buffer.write(path + b'\\0')\n";
  write_file(dir / "map.py", Bytes(map.begin(), map.end()));
  script += "python3 -m json.tool --json-lines " + quoted(dir / "lines.json") + " > /dev/null\n";
  script += "python3 " + quoted(dir / "map.py") + " " + quoted(dir / "lines.json") + "\n";
  const RunResult json = bash(script);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, expected);
  // A recording whose own path is not UTF-8 names the folder of the images.
  std::filesystem::create_directory(dir / "\xE9t\xE9");
  std::filesystem::copy_file(wav, dir / "\xE9t\xE9/x.wav");
  const RunResult r = bash(quoted(kDecoder) + " -n --json " + quoted(dir / "\xE9t\xE9/x.wav") +
                           " | python3 -m json.tool > /dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace tapetone::test
