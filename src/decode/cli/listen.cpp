/*
 * Turns a capture into a source of frames that is pulled: listen_start opens the device,
 * listen_read is called until it gives 0, and listen_stop takes everything down. Frames go through
 * hand_on, which saves them, advances l.frames and feeds the meter. That count is the clock of the
 * stream: the limit, the times in messages and the places of losses all come from it. A failure
 * while reading is left in l.failure and shows to the caller only as 0 frames.
 */
#include "decode/cli/listen.h"

#include <algorithm>
#include <cmath>

#include "decode/cli/system.h"
#include "decode/core/decoder.h"
#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

// Milliseconds one wait for frames lasts at most, so that the end of a run is
// seen at once and the live line moves on while nothing comes.
constexpr int WAIT_MS = 50;

// The time `frames` into the stream, as messages give it.
std::string time_of(const Listening& l, int64_t frames) {
  return clock_text(static_cast<double>(frames) / l.rate);
}

void say(Listening& l, const std::string& message) {
  // The lock is held through l.say, so that the live line cannot be drawn into the message. The
  // mutex is not recursive: neither the caller nor l.say may take it.
  std::lock_guard<std::mutex> hold(l.lock);
  meter_clear(l.meter, l.terminal);
  if (l.say) l.say(message);
}

// Hands on `n` frames in `out`: kept in the saved file and shown on the line.
void hand_on(Listening& l, const float* out, int64_t n) {
  std::string error;
  // A failed save does not hold back the frames in hand: they are still counted and returned, and
  // the next listen_read sees l.failure and gives 0.
  if (l.save.file != nullptr && !save_write(l.save, out, n, error)) {
    l.failure = shown(l.save.path) + ": " + error;
    std::string ignored;
    save_close(l.save, ignored);
  }
  l.frames += n;
  if (!l.meter.shown) return;
  std::lock_guard<std::mutex> hold(l.lock);
  meter_hear(l.meter, out, n, l.channels, static_cast<double>(l.frames) / l.rate);
}

}  // namespace

std::string device_name(const InputDevice& device) {
  return shown(device.source.empty() ? device.name : device.source);
}

bool list_devices(FILE* out, std::string& error) {
  if (!capture_library_start(error)) return false;
  const std::vector<InputDevice> devices = input_devices();
  // The list holds its own strings, so it outlives the library.
  capture_library_end();
  if (devices.empty()) {
    error = "no input device found";
    return false;
  }
  for (const InputDevice& d : devices)
    std::fprintf(out, "%s  (%s, %d input channel%s, %d Hz%s)\n", shown(d.name).c_str(),
                 shown(d.api).c_str(), d.channels, d.channels == 1 ? "" : "s", d.rate,
                 d.fallback ? ", the default" : "");
  return true;
}

bool listen_start(Listening& l, const ListenOptions& o, FILE* terminal, std::string& error) {
  if (!capture_library_start(error)) return false;
  const std::vector<InputDevice> devices = input_devices();
  if (!pick_device(devices, o.device, l.device, error)) return false;
  l.rate = capture_rate(l.device, o.rate);
  l.capture = capture_start(l.device, l.rate, error);
  if (!l.capture) {
    if (l.device.source.empty()) error = device_name(l.device) + ": " + error;
    return false;
  }
  l.channels = capture_channels(*l.capture);
  // 2.5 seconds at 48,000 Hz give a limit of 120,000 frames; a duration of 0 gives 0, which ends
  // the first read at once.
  if (o.duration >= 0) l.limit = std::llround(o.duration * l.rate);
  if (!o.save.empty() && !save_open(l.save, o.save, l.rate, l.channels, error)) {
    error = shown(o.save) + ": " + error;
    l.capture.reset();
    return false;
  }
  l.terminal = terminal;
  l.meter.shown = terminal != nullptr && is_terminal(terminal);
  return true;
}

int64_t listen_read(Listening& l, float* out, int64_t room, const std::function<bool()>& ending) {
  for (;;) {
    // With a limit of 120,000 and 119,000 frames handed on, room shrinks to 1,000; the pass after
    // that finds 0 and ends.
    if (l.limit >= 0) room = std::min(room, l.limit - l.frames);
    if (room <= 0 || !l.failure.empty() || ending()) return 0;
    // Silence goes out before the capture is read again, so later frames keep their true times.
    // 1,000 lost frames with room for 400 take three reads: 400, 400 and 200.
    if (l.silence > 0) {
      const int64_t n = std::min(room, l.silence);
      std::fill(out, out + n * l.channels, 0.0f);
      l.silence -= n;
      hand_on(l, out, n);
      return n;
    }
    const CaptureRead got = capture_read(*l.capture, out, room, WAIT_MS);
    if (got.overflow) {
      l.lost.push_back({l.frames, got.lost});
      l.silence = got.lost;
      say(l, device_name(l.device) + ": the input fell behind at " + time_of(l, l.frames) + ": " +
                 (got.lost > 0 ? std::to_string(got.lost) + " frames lost, heard as silence"
                               : "frames lost"));
      continue;
    }
    if (got.end == CaptureEnd::vanished) {
      l.failure = device_name(l.device) + ": the input device went away at " + time_of(l, l.frames);
      return 0;
    }
    if (got.end == CaptureEnd::silent) {
      l.failure = device_name(l.device) +
                  (l.frames == 0 ? ": the input delivers nothing"
                                 : ": the input stopped delivering at " + time_of(l, l.frames));
      return 0;
    }
    // An empty wait is not the end, as 0 would tell the caller: go round and check `ending` again.
    if (got.frames == 0) continue;
    hand_on(l, out, got.frames);
    return got.frames;
  }
}

void listen_heard(Listening& l, const Decoder& decoder) {
  if (!l.meter.shown) return;
  const double seconds = static_cast<double>(decoder.frames) / l.rate;
  // The line is drawn every METER_EVERY at most: its figures are read only then.
  if (l.meter.drawn && seconds - l.meter.drawn_at < METER_EVERY) return;
  // The decoder is read before the lock is taken, so the reading thread is held up only by the
  // drawing.
  const Hearing hearing = decoder_hearing(decoder);
  const LiveFigures live = decoder_live(decoder);
  std::lock_guard<std::mutex> hold(l.lock);
  meter_draw(l.meter, l.terminal, hearing, seconds, live);
}

void listen_clear(Listening& l) {
  std::lock_guard<std::mutex> hold(l.lock);
  meter_clear(l.meter, l.terminal);
}

bool listen_stop(Listening& l, std::string& error) {
  listen_clear(l);
  // The capture must be closed before the library ends.
  l.capture.reset();
  capture_library_end();
  if (save_close(l.save, error)) return true;
  error = shown(l.save.path) + ": " + error;
  return false;
}

void mark_lost(const Listening& l, double until, Program& p) {
  for (const Lost& lost : l.lost) {
    const double at = static_cast<double>(lost.at) / l.rate;
    // Both ends count: at 48,000 Hz a loss at frame 96,000 is at 2.0 seconds and marks a program
    // with offset 1.5 and `until` 3.0.
    if (at < p.offset || at > until) continue;
    p.ok = false;
    const std::string what =
        lost.frames > 0 ? "input fell behind (" + std::to_string(lost.frames) + " frames lost)"
                        : "input fell behind (frames lost)";
    p.problems.push_back({what, at, 0, static_cast<int>(p.image.size())});
  }
}

}  // namespace tapetone::decode
