// tapetone-decode --listen against a real sound server: a PulseAudio daemon of
// the test's own, with a null sink into which paplay plays a recording in real
// time, heard through PortAudio's ALSA device "pulse" as the sink's monitor.
// One playback of four programs serves several listeners at once: one whose
// device goes away at the end (lines timed against the recording, images, the
// saved FLAC), one stopped by SIGINT in the third program, one killed outright
// while saving a WAV file, one with its standard error on a terminal, and one
// whose saved file's first write is held up until the ring overflows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "recording.h"

namespace tapetone::test {
namespace {

const std::string kDecoder = TAPETONE_DECODE_EXE;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A PulseAudio daemon of the test's own, in a fresh runtime folder, with a null
// sink "tape": started as a user daemon (also as root), killed when the fixture
// goes and, through its parent-death signal, when the test process dies.
class SoundServer {
 public:
  SoundServer() {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // In a sanitized build, the leak checker finds what the audio back ends
    // that PortAudio loads and unloads (ALSA's plugins) keep for good, with
    // no name left to tell them by: it is not asked here.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_SOURCE");
    child_ = start_program(
        "/usr/bin/env",
        {"HOME=" + runtime_.path(), "setpriv", "--pdeathsig", "KILL", "pulseaudio",
         "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=false",
         "--log-target=file:" + runtime_ / "log", "--log-level=error", "-L",
         "module-native-protocol-unix auth-anonymous=1", "-L", "module-null-sink sink_name=tape"},
        {.out = Stream::full, .err = Stream::full});
    for (int k = 0; k < 100 && !running(); ++k) usleep(100000);
  }
  ~SoundServer() { stop(); }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Whether the daemon answers.
  bool running() const { return bash("pactl info > /dev/null 2>&1").status == 0; }

  // The streams recording from it.
  int recording_streams() const {
    const RunResult r = bash("pactl list short source-outputs");
    return static_cast<int>(lines_of(r.out).size());
  }

  void signal(int number) const {
    if (child_.pid > 0) kill(child_.pid, number);
  }

  // Kills the daemon, at once.
  void stop() {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGCONT);
    kill(child_.pid, SIGKILL);
    waitpid(child_.pid, nullptr, 0);
    child_.pid = -1;
  }

 private:
  TempDir runtime_;
  Child child_;
};

// The fixture's daemon, or the reason why there is none: in CI a failure, so
// that the tests never pass by being left out.
#define NEED_SERVER(server)                                                            \
  if (!(server).running()) {                                                           \
    if (std::getenv("CI") != nullptr) FAIL() << "no PulseAudio daemon could start";    \
    GTEST_SKIP() << "no PulseAudio daemon could start (pulseaudio, pulseaudio-utils)"; \
  }

const Bytes kPrograms[4] = {
    make_image("ONE       ", 0x1000, 40, Bytes(40, 0x11)),
    make_image("TWO       ", 0x2000, 60, Bytes(60, 0x22)),
    make_image("THREE     ", 0x3000, 80, Bytes(80, 0x33)),
    make_image("FOUR      ", 0x4000, 100, Bytes(100, 0x44)),
};
const char* kNames[4] = {"ONE", "TWO", "THREE", "FOUR"};

// Where each program's signal begins and its last cycle ends, in seconds.
struct Place {
  double start = 0;
  double end = 0;
};

// The four programs one after the other, a second apart, as DIR/tape.wav (16
// bits, as paplay plays it); their places in `places`, and its length.
double four_programs(const TempDir& dir, Place (&places)[4]) {
  TempDir scratch;
  std::vector<Sound> parts = {silence(44100, 0.5)};
  size_t at = parts[0].samples.size();
  for (int k = 0; k < 4; ++k) {
    const Sound program = read_sound(tapetone_wav(scratch, kNames[k], kPrograms[k]));
    // The tone stops at the last change of level.
    size_t last = program.samples.size() - 1;
    while (last > 0 && program.samples[last - 1] == program.samples.back()) --last;
    places[k] = {double(at) / 44100, double(at + last) / 44100};
    parts.push_back(program);
    parts.push_back(silence(44100, 1));
    at += program.samples.size() + 44100;
  }
  write_sound(dir / "tape.wav", join(parts), true);
  return double(at) / 44100;
}

// A listener's standard output as it comes, with the time of each line.
struct Timed {
  int fd = -1;
  std::string text;
  std::vector<double> at;  // when each line ended

  // Takes what is there; false at the end.
  bool take() {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t k = 0; k < n; ++k) {
      text += buffer[k];
      if (buffer[k] == '\n') at.push_back(now());
    }
    return true;
  }
};

// Reads and forgets what is on `fd` (a terminal's master side), keeping it in `kept`.
void drain(int fd, std::string& kept) {
  char buffer[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    kept.append(buffer, size_t(n));
  }
}

// Starts tapetone-decode with `args` as it runs from the shell, `extra` added to its command.
Child listener(const std::vector<std::string>& args, const std::string& extra = "") {
  std::string command = "exec " + quoted(kDecoder);
  for (const std::string& a : args) command += " " + quoted(a);
  return start_program("/bin/bash", {"-c", command + extra});
}

TEST(Listen, FourProgramsPlayedInRealTime) {
  SoundServer server;
  NEED_SERVER(server);
  TempDir dir;
  Place places[4];
  const double length = four_programs(dir, places);
  for (const char* sub : {"a", "b", "e", "f", "again"})
    std::filesystem::create_directory(dir / sub);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string tty = ptsname(terminal);

  // a: until its device goes away; b: until SIGINT in the third program;
  // e: killed after the second, saving; c: a terminal, for a while.
  Child a = listener(
      {"--listen", "--device=tape.monitor", "--save=" + dir / "a/side.flac", "-d", dir / "a"});
  Child b = listener({"--listen", "--device=tape.monitor", "-d", dir / "b"});
  Child e = listener({"--listen", "--device=tape.monitor", "-n", "--save=" + dir / "e/e.wav"});
  Child c = listener({"--listen", "--device=tape.monitor", "-n",
                      "--duration=" + std::to_string(places[0].start + 8)},
                     " 2> " + quoted(tty));
  for (int k = 0; k < 100 && server.recording_streams() < 4; ++k) usleep(50000);
  ASSERT_EQ(server.recording_streams(), 4);
  const double t0 = now();
  // (A short buffer in the server: the sink plays what comes at once.)
  Child play =
      start_program("/usr/bin/paplay", {"--device=tape", "--latency-msec=400", dir / "tape.wav"});

  // f, started later: its saved file's first write is held up for 13 s, so
  // that its ring (under 12 s at 44,100 frames a second) overflows about the
  // middle of the third program's data leader.
  const double f_at = places[2].start + 7.5 - 11.9 - 0.4;
  const int f_seconds = int(length - f_at) + 1;
  Child f;
  Timed lines{a.out};
  std::string shown;
  bool e_killed = false, b_stopped = false, server_stopped = false, f_started = false;
  for (bool open = true; open;) {
    pollfd p = {a.out, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) open = lines.take();
    drain(terminal, shown);
    const double t = now() - t0;
    if (!f_started && t >= f_at) {
      f = start_program("/usr/bin/env",
                        {"LD_PRELOAD=" + std::string(TAPETONE_SPY),
                         "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                         "TAPETONE_SPY_HOLD=" + dir / "held", "TAPETONE_SPY_HOLD_SECONDS=13",
                         kDecoder, "--listen", "--device=tape.monitor", "-n",
                         "--save=" + dir / "f/f.wav", "--duration=" + std::to_string(f_seconds)});
      f_started = true;
    }
    // (A second after a's line: e hears in a process of its own, a little later.)
    if (!e_killed && lines.at.size() >= 2 && now() - lines.at[1] >= 1) {
      kill(e.pid, SIGKILL);
      e_killed = true;
    }
    if (!b_stopped && t >= places[2].start + 7) {
      kill(b.pid, SIGINT);
      b_stopped = true;
    }
    if (!server_stopped && t >= length + 3) {
      server.stop();
      server_stopped = true;
    }
    ASSERT_LT(t, length + 30) << lines.text;
  }
  const RunResult ra = finish(a, 300), rb = finish(b, 300), re = finish(e, 300),
                  rc = finish(c, 300), rf = finish(f, 300);
  finish(play, 300);
  drain(terminal, shown);
  close(terminal);

  // Each program's line soon after its block's end; the images exact. The
  // sound server's own buffering, from paplay through the null sink's monitor
  // to the capture, is part of these delays: measured here at 0.1 to 1.3 s,
  // less on a loaded machine than on an idle one, the same for every program
  // of a run. So a line must come within 2 s of its block's end as played, and
  // within half a second of the delay of the first program's line: the
  // decoder's own delay, timed on a pipe by the LiveStream tests, is held to
  // a second there.
  const std::vector<std::string> out = lines_of(lines.text);
  ASSERT_EQ(out.size(), 5u) << lines.text << ra.err;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(kNames[k]);
    EXPECT_NE(out[size_t(k)].find("\"" + std::string(kNames[k])), std::string::npos) << out[k];
    EXPECT_NE(out[size_t(k)].find(" ok "), std::string::npos) << out[k];
    const double delay = lines.at[size_t(k)] - t0 - places[k].end;
    RecordProperty(std::string("delay_ms_") + kNames[k], int(delay * 1000));
    EXPECT_LT(delay, 2.0);
    EXPECT_GT(delay, 0.0);
    EXPECT_LT(std::fabs(delay - (lines.at[0] - t0 - places[0].end)), 0.5);
    EXPECT_EQ(read_file(dir / ("a/" + std::string(kNames[k]) + ".bin")), heard_image(kPrograms[k]));
  }
  EXPECT_EQ(out[4], "4 programs: 4 ok, 0 damaged");
  EXPECT_EQ(ra.status, 2);
  EXPECT_TRUE(ra.err.starts_with("tapetone-decode: tape.monitor: the input device went away at "))
      << ra.err;

  // The saved FLAC file decodes to the same images.
  const RunResult again = decode({"-d", dir / "again", dir / "a/side.flac"});
  EXPECT_EQ(again.status, 0) << again.err;
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(read_file(dir / ("again/" + std::string(kNames[k]) + ".bin")),
              heard_image(kPrograms[k]));

  // SIGINT in the third program: two images, the third cut off and named.
  EXPECT_EQ(rb.status, 3) << rb.err;
  const std::vector<std::string> cut = lines_of(rb.out);
  ASSERT_GE(cut.size(), 4u) << rb.out;
  EXPECT_EQ(cut.back(), "3 programs: 2 ok, 1 damaged");
  EXPECT_NE(rb.out.find("\"THREE     \"  3000  0050  damaged"), std::string::npos) << rb.out;
  EXPECT_EQ(files_in(dir / "b"),
            (std::vector<std::string>{"ONE.bin", "THREE.damaged.bin", "TWO.bin"}));
  EXPECT_EQ(read_file(dir / "b/TWO.bin"), heard_image(kPrograms[1]));

  // Killed outright while saving: the WAV file holds what was heard.
  EXPECT_EQ(re.signal, SIGKILL);
  const RunResult saved = decode({"-n", dir / "e/e.wav"});
  const std::vector<std::string> heard = lines_of(saved.out);
  ASSERT_GE(heard.size(), 3u) << saved.out << saved.err;
  EXPECT_NE(heard[0].find("\"ONE       \"  1000  0028  ok"), std::string::npos) << saved.out;
  EXPECT_NE(heard[1].find("\"TWO       \"  2000  003C  ok"), std::string::npos) << saved.out;

  // An overflow: named at its time, the program heard across it damaged, the
  // frames lost kept as silence, so that the saved file is as long as the run.
  EXPECT_EQ(rf.status, 2) << rf.err;
  EXPECT_NE(rf.err.find("tapetone-decode: tape.monitor: the input fell behind at "),
            std::string::npos)
      << rf.err;
  EXPECT_NE(rf.err.find(" frames lost, heard as silence\n"), std::string::npos) << rf.err;
  EXPECT_NE(rf.out.find("\"THREE     \"  3000  0050  damaged"), std::string::npos) << rf.out;
  EXPECT_NE(rf.out.find("input fell behind ("), std::string::npos) << rf.out;
  const std::vector<std::string> err_lines = lines_of(rf.err);
  ASSERT_FALSE(err_lines.empty());
  EXPECT_TRUE(err_lines.back().starts_with("tapetone-decode: tape.monitor: the input fell behind "))
      << rf.err;
  EXPECT_NE(err_lines.back().find(" time"), std::string::npos) << rf.err;
  EXPECT_NE(err_lines.back().find(", first at 00:00:1"), std::string::npos) << rf.err;
  const Sound kept = read_sound(dir / "f/f.wav");
  EXPECT_EQ(kept.samples.size() / size_t(kept.channels), size_t(kept.rate * f_seconds));

  // The live line: the level with its peak, clipping (the signal is full
  // scale), the speed and polarity, and what is being read.
  EXPECT_EQ(rc.status, 3) << rc.err;
  EXPECT_NE(shown.find("|] 0 dB"), std::string::npos) << shown;
  EXPECT_NE(shown.find("CLIPPING"), std::string::npos) << shown;
  // The speed as measured: the sound server's clock may run a part in a
  // thousand off the file's, so 0.999x or 1.001x is as right as 1.000x.
  const size_t normal = shown.find("x normal reading");
  ASSERT_NE(normal, std::string::npos) << shown;
  ASSERT_GE(normal, 6u) << shown;
  EXPECT_EQ(shown[normal - 6], ' ') << shown;
  EXPECT_NEAR(std::stod(shown.substr(normal - 5, 5)), 1.0, 0.0025) << shown;
  EXPECT_NE(shown.find("reading \"ONE\" "), std::string::npos) << shown;
  EXPECT_NE(shown.find("%"), std::string::npos) << shown;
}

// The guidance on a terminal while a stereo tape plays: under the live line,
// a line each, the azimuth meter and what to change. Three programs, a second
// of silence before each: the right channel 0.16 ms late and noisy (the left
// is clearly better), then both channels quiet and noisy (too low for the
// noise), then a band-limited signal amplified until it is flattened at full
// scale. Every line of guidance comes under the live line and the cursor goes
// back to it; when the run ends they are taken off the terminal.
TEST(Listen, GuidanceUnderTheLiveLine) {
  SoundServer server;
  NEED_SERVER(server);
  TempDir dir;
  const Bytes image = make_image("AZIMUTH   ", 0x1000, 200, pseudo_random(200, 9));
  const Sound program = read_sound(tapetone_wav(dir, "azimuth", image));
  auto scaled = [](Sound s, double gain) {
    for (float& v : s.samples) v = std::clamp(float(v * gain), -1.0f, 1.0f);
    return s;
  };
  auto noisy = [](const Sound& s, double snr, unsigned seed) {
    return add_noise(join({silence(44100, 1), s}), snr, seed);
  };
  auto stereo = [](const Sound& left, const Sound& right) {
    Sound out;
    out.channels = 2;
    const size_t n = std::min(left.samples.size(), right.samples.size());
    for (size_t k = 0; k < n; ++k)
      out.samples.insert(out.samples.end(), {left.samples[k], right.samples[k]});
    return out;
  };
  const Sound half = join({silence(44100, 1), scaled(program, 0.5)});
  Sound late = noisy(scaled(program, 0.5), 12, 3);
  late.samples.insert(late.samples.begin(), 7, 0.0f);  // 0.159 ms at 44,100 Hz
  // The square wave amplified four times: cut at full scale.
  const Sound flat = join({silence(44100, 1), scaled(program, 4)});
  const Sound quiet_l = noisy(scaled(program, 0.05), 12, 4);
  const Sound quiet_r = noisy(scaled(program, 0.05), 12, 5);
  Sound tape;
  tape.channels = 2;
  for (const Sound& part : {stereo(half, late), stereo(quiet_l, quiet_r), stereo(flat, flat),
                            stereo(silence(44100, 1), silence(44100, 1))})
    tape.samples.insert(tape.samples.end(), part.samples.begin(), part.samples.end());
  write_sound(dir / "tape.wav", tape, true);
  const double length = double(tape.samples.size()) / 2 / 44100;

  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string tty = ptsname(terminal);
  Child c = listener(
      {"--listen", "--device=tape.monitor", "-n", "--duration=" + std::to_string(length + 1)},
      " 2> " + quoted(tty));
  for (int k = 0; k < 100 && server.recording_streams() < 1; ++k) usleep(50000);
  ASSERT_EQ(server.recording_streams(), 1);
  Child play =
      start_program("/usr/bin/paplay", {"--device=tape", "--latency-msec=400", dir / "tape.wav"});
  std::string shown;
  const double t0 = now();
  int status = 0;
  // (The terminal is read as the run goes, so that its buffer never fills.)
  while (waitpid(c.pid, &status, WNOHANG) != c.pid) {
    drain(terminal, shown);
    ASSERT_LT(now() - t0, length + 30);
    usleep(20000);
  }
  // (Its output is not read: a few lines, which its pipe holds.)
  close(c.out);
  close(c.err);
  finish(play, 300);
  drain(terminal, shown);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Each line of guidance follows a line end (the terminal's \r\n) and is
  // cleared to its end; the cursor then goes back up to the live line.
  for (const std::string line :
       {"right 0.16 ms behind left", "left channel clearly better (SNR ", "channels in step",
        "level too low for the noise (SNR 1", "flattened at full scale: turn it down"})
    EXPECT_NE(shown.find("\r\n" + line), std::string::npos) << line << "\n" << shown;
  EXPECT_NE(shown.find("\033[2A\r"), std::string::npos) << shown;
  // Once there is nothing more to say (the tape's silence at the end), the
  // lines under the live line are cleared; at the end the live line too.
  const size_t said = shown.rfind("flattened at full scale: turn it down");
  ASSERT_NE(said, std::string::npos);
  EXPECT_NE(shown.find("\r\n\033[K\r\n\033[K\033[2A\r", said), std::string::npos)
      << shown.substr(said);
  EXPECT_TRUE(shown.ends_with("\r\033[K\r")) << shown.substr(said);
}

// What cannot be heard ends the run at once with a message and status 2: a
// device that is not there, no server at all, a server that stops answering.
TEST(Listen, WhatCannotBeHeard) {
  {
    SoundServer server;
    NEED_SERVER(server);
    TempDir dir;
    const RunResult devices = decode({"--devices"});
    EXPECT_EQ(devices.status, 0) << devices.err;
    EXPECT_NE(devices.out.find("pulse  (ALSA, "), std::string::npos) << devices.out;
    EXPECT_EQ(devices.err, "");
    const RunResult nosuch =
        decode({"--listen", "--device=nosuch", "--duration=5", "-d", dir.path()});
    EXPECT_EQ(nosuch.status, 2);
    EXPECT_TRUE(nosuch.err.starts_with(
        "tapetone-decode: no input device matches 'nosuch' (--devices lists them)"))
        << nosuch.err;
    EXPECT_EQ(std::count(nosuch.err.begin(), nosuch.err.end(), '\n'), 1) << nosuch.err;
    EXPECT_LT(nosuch.seconds, 5);

    // A saved file never replaces one.
    write_file(dir / "kept.wav", {'k', 'e', 'e', 'p'});
    const RunResult kept = decode(
        {"--listen", "--device=tape.monitor", "--save=" + dir / "kept.wav", "-d", dir.path()});
    EXPECT_EQ(kept.status, 2);
    EXPECT_EQ(kept.err, "tapetone-decode: " + dir / "kept.wav" + ": File exists\n");
    EXPECT_EQ(read_file(dir / "kept.wav"), (Bytes{'k', 'e', 'e', 'p'}));

    // A server that stops answering: the input delivers nothing.
    Child frozen = listener({"--listen", "--device=tape.monitor", "-d", dir.path()});
    for (int k = 0; k < 100 && server.recording_streams() < 1; ++k) usleep(50000);
    sleep(2);  // until frames come
    server.signal(SIGSTOP);
    const RunResult r = finish(frozen, 15);
    server.signal(SIGCONT);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(
        r.err.starts_with("tapetone-decode: tape.monitor: the input stopped delivering at "))
        << r.err;
    EXPECT_LT(r.seconds, 10);
  }
  // No server: nothing to listen to.
  TempDir empty;
  const RunResult none = bash("XDG_RUNTIME_DIR=" + quoted(empty.path()) + " exec " +
                              quoted(kDecoder) + " --listen --duration=5");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "tapetone-decode: no input device found\n");
  EXPECT_LT(none.seconds, 5);
  const RunResult listed =
      bash("XDG_RUNTIME_DIR=" + quoted(empty.path()) + " exec " + quoted(kDecoder) + " --devices");
  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(listed.err, "tapetone-decode: no input device found\n");
}

}  // namespace
}  // namespace tapetone::test
