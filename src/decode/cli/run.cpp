#include "decode/cli/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "decode/cli/interrupt.h"
#include "decode/cli/system.h"
#include "decode/cli/terminal.h"
#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

// Samples read at a time: the frames of a read shrink as the channels grow.
constexpr int SAMPLES_PER_READ = 32768;
// A live source is read in steps of this share of a second.
constexpr int LIVE_STEPS_PER_SECOND = 20;

// Reading and hearing overlap: a second thread reads the recording into a few
// fixed buffers, and hears each with the ears of its channels, while the
// decoder hears those already read with the rest.
struct ReadAhead {
  Frames* frames = nullptr;
  Decoder* decoder = nullptr;
  int64_t frames_per_read = 0;
  std::vector<float>* buffer = nullptr;  // SLOTS of them
  EarsAhead* ears = nullptr;             // and what the ears heard in each
  int64_t count[SLOTS] = {};
  int filled = 0;     // buffers read and not yet heard
  bool done = false;  // the reader has reached the end (or an error)
  bool stop = false;  // the decoder wants no more
  std::mutex lock;
  std::condition_variable changed;
};

// The reading thread: fills the buffers in turn until the end of the
// recording, each heard ahead by the channels' ears.
void read_ahead(ReadAhead& r) {
  for (int next = 0;; next = (next + 1) % SLOTS) {
    {
      std::unique_lock<std::mutex> hold(r.lock);
      r.changed.wait(hold, [&] { return r.stop || r.filled < SLOTS; });
      if (r.stop) return;
    }
    const int64_t n = r.frames->read(r.buffer[next].data(), r.frames_per_read);
    if (n > 0) decoder_hear_ahead(*r.decoder, r.buffer[next].data(), n, r.ears[next]);
    {
      std::lock_guard<std::mutex> hold(r.lock);
      r.count[next] = n;
      if (n > 0) ++r.filled;
      if (n <= 0) r.done = true;
    }
    r.changed.notify_all();
    if (n <= 0) return;
  }
}

// Starts the reading thread with the signals that end a run blocked in it, so
// that they reach the main thread; false when no thread can be had.
bool start_reader(std::thread& reader, ReadAhead& ahead) {
  SignalsHeld held;
  bool started = true;
  try {
    reader = std::thread(read_ahead, std::ref(ahead));
  } catch (const std::system_error&) {
    started = false;
  }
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

// Hears the buffers the reading thread fills until the recording ends or the
// decoder stops; gives the frames heard.
int64_t hear_ahead(Decoder& decoder, ReadAhead& ahead, Progress& bar) {
  int64_t done = 0;
  for (int next = 0; !decoder_stopped(decoder); next = (next + 1) % SLOTS) {
    {
      // Waits for a buffer, looking every 50 ms whether the run was interrupted.
      std::unique_lock<std::mutex> hold(ahead.lock);
      while (!ahead.changed.wait_for(hold, std::chrono::milliseconds(50),
                                     [&] { return ahead.filled > 0 || ahead.done; }))
        if (interrupted()) break;
      if (ahead.filled == 0 || interrupted()) break;
    }
    decoder_feed_ahead(decoder, ahead.buffer[next].data(), ahead.count[next], ahead.ears[next]);
    done += ahead.count[next];
    progress_draw(bar, done);
    if (ahead.frames->heard) ahead.frames->heard(decoder);
    {
      std::lock_guard<std::mutex> hold(ahead.lock);
      --ahead.filled;
    }
    ahead.changed.notify_all();
  }
  return done;
}

// Reads and hears in turn, for want of a second thread; gives the frames heard.
int64_t hear_in_turn(Decoder& decoder, ReadAhead& ahead, Progress& bar) {
  int64_t done = 0;
  while (!decoder_stopped(decoder) && !interrupted()) {
    const int64_t n = ahead.frames->read(ahead.buffer[0].data(), ahead.frames_per_read);
    if (n <= 0) break;
    decoder_feed(decoder, ahead.buffer[0].data(), n);
    done += n;
    progress_draw(bar, done);
    if (ahead.frames->heard) ahead.frames->heard(decoder);
  }
  return done;
}

// Ends the run unless `dir` is a folder; with `make`, one that does not exist
// yet is made first (itself, not the folders above it).
void check_folder(const std::string& dir, bool make) {
  bool made = false;
  const int error = folder_ready(dir, make, made);
  if (made) note_made_folder(dir);
  if (error != 0) fail(shown(dir) + ": " + std::strerror(error), EXIT_FAILURE_IO);
}

// `error`, a failure to write an image, with the way out when no folder was
// given and the one the images go to (the recording's, or the current one)
// refuses them.
std::string with_folder_hint(const Run& run, const std::string& error) {
  if (run.options.dir_given) return error;
  for (const int refused : {EACCES, EPERM, EROFS}) {
    if (error.ends_with(std::string(": ") + std::strerror(refused)))
      return error + " (-d DIR writes the images to another folder)";
  }
  return error;
}

// Writes `text` to standard output at once, unless a write failed before;
// notes the first failure.
void output(Output& out, const std::string& text) {
  if (out.failed != 0) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    out.failed = errno != 0 ? errno : EIO;
}

// Prints the lines of program number `k` of the run's copies as it now
// stands, an update when it was shown before (another copy joined it; in the
// table only when that changed its verdict or damage), and
// writes its image (or, listing, only names it) when it is new or `changed`.
// False when its image cannot be written: `run.error` says why, and the
// decoding stops.
bool show(Run& run, size_t k, bool changed) {
  const Options& o = run.options;
  const Merged& m = run.copies.programs[k];
  const Program p = merged_program(m);
  if (k >= run.last_shown.size()) run.last_shown.resize(k + 1);
  Shown& last = run.last_shown[k];
  const bool update = !last.image.path.empty();
  const std::string stem = file_stem(p.name);
  const std::string suffix = image_suffix(p.ok);
  if (o.list) {
    if (!update || p.ok != last.ok) last.image.path = next_name(run.naming, stem, suffix);
  } else if ((changed || !update) &&
             !write_program_image(run.naming, last.image, stem, suffix, p.image, run.error)) {
    return false;
  }
  // The table shows a program again only when a copy changed its verdict or
  // its damage (the bytes in doubt, and with them the bytes of the image);
  // JSON has an object for every copy.
  std::string damage;
  for (const Problem& problem : p.problems) damage += problem_text(p, problem) + "\n";
  const bool news = !update || p.ok != last.ok || damage != last.damage;
  last.ok = p.ok;
  last.damage = damage;
  if (!o.json && !news) return true;
  const LineOf line{static_cast<int>(k) + 1, update, last.image.existing, o.verbose};
  // The bar comes off the terminal for the line, and back with the next frames.
  progress_clear(run.bar);
  output(run.out, o.json ? json_line(p, last.image.path, m.copies, run.recordings, line)
                         : table_lines(p, last.image.path, m.copies, run.recordings, line));
  return true;
}

}  // namespace

std::string recording_name(const std::string& path) {
  return path == "-" ? "standard input" : shown(path);
}

void run_start(Run& run, const Options& options) {
  run.options = options;
  if (options.dir_given) {
    // Listing writes nothing, and needs no folder.
    if (!options.list) check_folder(options.dir, true);
    run.naming.dir = options.dir;
  }
}

void run_folder(Run& run, const std::string& dir) {
  if (run.options.dir_given) return;
  if (!run.options.list) check_folder(dir, false);
  run.naming.dir = dir;
}

int64_t run_hear(Run& run, const std::string& name, Frames& frames) {
  const int index = static_cast<int>(run.recordings.size());
  run.recordings.push_back(name);
  Progress& bar = run.bar;
  progress_start(bar, frames.length);
  auto sink = [&run, &frames, index](const Program& heard) {
    Program p = heard;
    if (frames.check) frames.check(p);
    const CopyAdded added = copies_add(run.copies, p, doubtful_bytes(p), index);
    if (frames.clear) frames.clear();
    return show(run, added.program, added.changed);
  };
  const Channel channel = run.options.channel;
  if (run.decoder)
    decoder_start(*run.decoder, frames.rate, frames.channels, channel, sink);
  else
    run.decoder = decoder_new(frames.rate, frames.channels, channel, sink);
  Decoder& decoder = *run.decoder;
  ReadAhead ahead;
  ahead.frames = &frames;
  ahead.decoder = &decoder;
  ahead.ears = run.ears;
  ahead.frames_per_read = std::max(1, SAMPLES_PER_READ / frames.channels);
  if (frames.live)
    ahead.frames_per_read =
        std::min<int64_t>(ahead.frames_per_read, frames.rate / LIVE_STEPS_PER_SECOND);
  ahead.buffer = run.buffer;
  for (std::vector<float>& buffer : run.buffer)
    buffer.resize(static_cast<size_t>(ahead.frames_per_read) * frames.channels);
  // The reading thread ends before `ahead` goes, also when hearing fails.
  std::thread reader;
  struct Joined {
    ReadAhead& ahead;
    std::thread& reader;
    ~Joined() { stop_reader(ahead, reader); }
  } joined{ahead, reader};
  const int64_t heard = start_reader(reader, ahead) ? hear_ahead(decoder, ahead, bar)
                                                    : hear_in_turn(decoder, ahead, bar);
  stop_reader(ahead, reader);
  progress_clear(bar);
  decoder_finish(decoder);
  if (!run.error.empty()) fail(with_folder_hint(run, run.error), EXIT_FAILURE_IO);
  return heard;
}

int run_finish(Run& run, const std::string& stopped) {
  int programs = 0;
  int damaged = 0;
  for (const Shown& last : run.last_shown) {
    ++programs;
    if (!last.ok) ++damaged;
  }
  if (programs > 0 && !run.options.json) {
    output(run.out, summary_line(programs, damaged));
    std::vector<Program> heard;
    heard.reserve(run.copies.programs.size());
    for (const Merged& m : run.copies.programs) heard.push_back(merged_program(m));
    output(run.out, health_lines(heard));
  }
  if (run.out.failed != 0)
    fail(std::string("standard output: ") + std::strerror(run.out.failed), EXIT_FAILURE_IO);
  if (!stopped.empty()) fail(stopped, EXIT_FAILURE_IO);
  if (programs == 0) {
    if (run.recordings.size() == 1)
      fail(recording_name(run.recordings[0]) + ": no program found", EXIT_DAMAGED);
    fail("no program found in the " + std::to_string(run.recordings.size()) + " recordings",
         EXIT_DAMAGED);
  }
  return damaged > 0 ? EXIT_DAMAGED : 0;
}

}  // namespace tapetone::decode
