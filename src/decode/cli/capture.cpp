#include "decode/cli/capture.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "decode/cli/system.h"
#include "decode/core/decoder.h"

namespace tapetone::decode {

namespace {

// Frames the ring holds: about ten seconds at 48,000 per second, room for the
// run to fall behind for a while (a slow disk under --save) without loss.
constexpr int64_t RING_FRAMES = 1 << 19;
// Overflows the callback can note before the run takes them.
constexpr int EVENTS = 64;
// The audio callback comes this many times a second: often enough for a
// program's line to follow its end at once, seldom enough to cost little.
constexpr int CALLBACKS_PER_SECOND = 25;

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// What the back ends write to standard error while PortAudio looks for
// devices or opens one (ALSA's notes on devices it cannot open, JACK's on a
// server that is not running) is kept, not shown: its last line may say why
// an open failed.
struct Hushed {
  FILE* was = stderr;
  FILE* sink = nullptr;
  std::string said;

  static long keep(void* cookie, const char* bytes, size_t size) {
    auto& said = *static_cast<std::string*>(cookie);
    if (said.size() < 65536) said.append(bytes, size);
    return static_cast<long>(size);
  }

  Hushed() {
    sink = stream_to(&said, keep);
    if (sink == nullptr) return;
    std::setvbuf(sink, nullptr, _IONBF, 0);
    set_stderr(sink);
  }
  ~Hushed() {
    if (sink == nullptr) return;
    set_stderr(was);
    std::fclose(sink);
  }

  // The last note of ALSA's, without the place in ALSA's code it comes from
  // ("ALSA lib pcm_pulse.c:758:(pulse_prepare) PulseAudio: ..."), empty for none.
  std::string alsa_note() const {
    const size_t at = said.rfind("ALSA lib ");
    if (at == std::string::npos) return "";
    std::string line = said.substr(at, said.find('\n', at) - at);
    const size_t place = line.find(") ");
    if (place != std::string::npos) line = line.substr(place + 2);
    return line;
  }
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// One overflow: where in the stream (frames written to the ring before it) and
// how many frames it lost (0: unknown).
struct Overflow {
  int64_t at = 0;
  int64_t lost = 0;
};

struct Capture {
  // While the stream runs, what the back ends say (a failing device's
  // complaints, from the audio thread) is kept from the terminal too; the run
  // names what happened itself.
  std::unique_ptr<Hushed> hushed;
  PaStream* stream = nullptr;
  int channels = 0;
  std::unique_ptr<float[]> ring;    // RING_FRAMES frames
  std::atomic<int64_t> written{0};  // frames the callback put into the ring
  std::atomic<int64_t> taken{0};    // frames the run took out of it
  Overflow events[EVENTS];
  std::atomic<int> events_put{0};
  std::atomic<int> events_taken{0};
  std::atomic<int64_t> spilled{0};    // frames lost while the events were full
  std::atomic<int64_t> last_call{0};  // when the callback last delivered (ns)
  std::atomic<bool> finished{false};  // the stream ended on its own
  bool stuck = false;                 // it delivers nothing: its thread may never return
};

namespace {

// In the audio callback: notes an overflow, or counts its frames when there is
// no room to note it.
void note_overflow(Capture& c, int64_t at, int64_t lost) {
  const int put = c.events_put.load(std::memory_order_relaxed);
  if (put - c.events_taken.load(std::memory_order_acquire) >= EVENTS) {
    c.spilled.fetch_add(std::max<int64_t>(lost, 1), std::memory_order_relaxed);
    return;
  }
  c.events[put % EVENTS] = {at, lost};
  c.events_put.store(put + 1, std::memory_order_release);
}

// The audio callback: copies what fits into the ring, and notes what does not
// and every overflow the host reports.
int on_input(const void* input, void*, unsigned long count, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags flags, void* user) {
  Capture& c = *static_cast<Capture*>(user);
  const int64_t frames = static_cast<int64_t>(count);
  const int64_t w = c.written.load(std::memory_order_relaxed);
  if (flags & paInputOverflow) note_overflow(c, w, 0);
  const int64_t room = RING_FRAMES - (w - c.taken.load(std::memory_order_acquire));
  const int64_t n = input != nullptr ? std::min(frames, room) : 0;
  const auto* from = static_cast<const float*>(input);
  for (int64_t done = 0; done < n;) {
    const int64_t at = (w + done) % RING_FRAMES;
    const int64_t part = std::min(n - done, RING_FRAMES - at);
    std::memcpy(c.ring.get() + at * c.channels, from + done * c.channels,
                static_cast<size_t>(part * c.channels) * sizeof(float));
    done += part;
  }
  c.written.store(w + n, std::memory_order_release);
  if (n < frames) note_overflow(c, w + n, frames - n);
  c.last_call.store(now_ns(), std::memory_order_relaxed);
  return paContinue;
}

void on_finished(void* user) {
  static_cast<Capture*>(user)->finished.store(true, std::memory_order_release);
}

// A capture whose audio thread hangs in the back end (a sound server that
// stopped answering) cannot be stopped, nor can the library be ended: both
// wait for that thread. It is left as it is, for the end of the run.
bool library_stuck = false;

void capture_close(Capture* c) {
  if (c == nullptr) return;
  if (c->stuck) {
    library_stuck = true;
    set_stderr(c->hushed->was);  // its sink stays open for that thread
    c->hushed.release();
    return;
  }
  if (c->stream != nullptr) {
    Hushed hushed;
    Pa_AbortStream(c->stream);
    Pa_CloseStream(c->stream);
  }
  delete c;
}

}  // namespace

bool capture_library_start(std::string& error) {
  Hushed hushed;
  const PaError e = Pa_Initialize();
  if (e == paNoError) return true;
  error = std::string("cannot start the audio library: ") + Pa_GetErrorText(e);
  return false;
}

void capture_library_end() {
  if (library_stuck) return;
  Hushed hushed;
  Pa_Terminate();
}

std::vector<InputDevice> input_devices() {
  std::vector<InputDevice> devices;
  const PaDeviceIndex fallback = Pa_GetDefaultInputDevice();
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex k = 0; k < count; ++k) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(k);
    if (info == nullptr || info->maxInputChannels < 1) continue;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    InputDevice d;
    d.index = k;
    d.name = info->name != nullptr ? info->name : "";
    d.api = api != nullptr && api->name != nullptr ? api->name : "";
    d.channels = info->maxInputChannels;
    d.rate = static_cast<int>(info->defaultSampleRate + 0.5);
    d.fallback = k == fallback;
    devices.push_back(d);
  }
  return devices;
}

bool pick_device(const std::vector<InputDevice>& devices, const std::string& part,
                 InputDevice& chosen, std::string& error) {
  if (devices.empty()) {
    error = "no input device found";
    return false;
  }
  if (part.empty()) {
    for (const InputDevice& d : devices) {
      if (!d.fallback) continue;
      chosen = d;
      return true;
    }
    chosen = devices.front();
    return true;
  }
  const std::string wanted = lower(part);
  std::vector<const InputDevice*> found;
  for (const InputDevice& d : devices) {
    if (lower(d.name) == wanted) {
      chosen = d;
      return true;
    }
    if (lower(d.name).find(wanted) != std::string::npos) found.push_back(&d);
  }
  if (found.size() == 1) {
    chosen = *found.front();
    return true;
  }
  for (const InputDevice& d : devices) {
    if (!found.empty() || d.name != "pulse") continue;
    chosen = d;
    chosen.source = part;
    return true;
  }
  if (found.empty()) {
    error = "no input device matches '" + part + "' (--devices lists them)";
  } else {
    error = "'" + part + "' matches " + std::to_string(found.size()) + " input devices:";
    for (const InputDevice* d : found) error += " '" + d->name + "'";
  }
  return false;
}

int capture_rate(const InputDevice& device, int asked) {
  if (asked > 0) return asked;
  if (device.rate >= MIN_RATE && device.rate <= MAX_RATE) return device.rate;
  return 48000;
}

std::unique_ptr<Capture, void (*)(Capture*)> capture_start(const InputDevice& device, int rate,
                                                           std::string& error) {
  std::unique_ptr<Capture, void (*)(Capture*)> c(new Capture, capture_close);
  c->channels = std::min(2, std::max(1, device.channels));
  c->ring = std::make_unique<float[]>(static_cast<size_t>(RING_FRAMES * c->channels));
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
  PaStreamParameters in{};
  in.device = device.index;
  in.channelCount = c->channels;
  in.sampleFormat = paFloat32;
  in.suggestedLatency = info != nullptr ? info->defaultHighInputLatency : 0.1;
  // The ALSA plugin asks the server for the source named here when it opens.
  if (!device.source.empty()) set_environment("PULSE_SOURCE", device.source);
  c->hushed = std::make_unique<Hushed>();
  PaError e = Pa_IsFormatSupported(&in, nullptr, rate);
  if (e == paNoError)
    e = Pa_OpenStream(&c->stream, &in, nullptr, rate,
                      static_cast<unsigned long>(rate / CALLBACKS_PER_SECOND), paClipOff, on_input,
                      c.get());
  if (e == paNoError) e = Pa_SetStreamFinishedCallback(c->stream, on_finished);
  c->last_call.store(now_ns());
  if (e == paNoError) e = Pa_StartStream(c->stream);
  if (e == paNoError) return c;
  error = e == paInvalidSampleRate ? "does not take " + std::to_string(rate) + " samples per second"
                                   : std::string(Pa_GetErrorText(e));
  if (e == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host != nullptr && host->errorText != nullptr && *host->errorText != 0)
      error += std::string(": ") + host->errorText;
  }
  const std::string said = c->hushed->alsa_note();
  if (!said.empty()) error += " (" + said + ")";
  if (!device.source.empty())
    error = "no input device matches '" + device.source +
            "' (--devices lists them), nor a source of the sound server" +
            (said.empty() ? "" : " (" + said + ")");
  return std::unique_ptr<Capture, void (*)(Capture*)>(nullptr, capture_close);
}

int capture_channels(const Capture& capture) {
  return capture.channels;
}

CaptureRead capture_read(Capture& c, float* out, int64_t room, int wait_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    CaptureRead got;
    const int64_t taken = c.taken.load(std::memory_order_relaxed);
    const int64_t written = c.written.load(std::memory_order_acquire);
    const int event = c.events_taken.load(std::memory_order_relaxed);
    const bool pending = event != c.events_put.load(std::memory_order_acquire);
    const Overflow next = pending ? c.events[event % EVENTS] : Overflow{};
    if (pending && next.at <= taken) {
      got.overflow = true;
      got.lost = next.lost + c.spilled.exchange(0, std::memory_order_relaxed);
      c.events_taken.store(event + 1, std::memory_order_release);
      return got;
    }
    int64_t n = std::min(written - taken, room);
    if (pending) n = std::min(n, next.at - taken);
    // Frames are gathered for the whole wait, unless the room fills first or
    // an overflow comes.
    const bool full = n == room || (pending && n == next.at - taken);
    if (n > 0 && (full || Clock::now() >= until)) {
      for (int64_t done = 0; done < n;) {
        const int64_t at = (taken + done) % RING_FRAMES;
        const int64_t part = std::min(n - done, RING_FRAMES - at);
        std::memcpy(out + done * c.channels, c.ring.get() + at * c.channels,
                    static_cast<size_t>(part * c.channels) * sizeof(float));
        done += part;
      }
      c.taken.store(taken + n, std::memory_order_release);
      got.frames = n;
      return got;
    }
    const int64_t spilled = n == 0 ? c.spilled.exchange(0, std::memory_order_relaxed) : 0;
    if (spilled > 0) {
      got.overflow = true;
      got.lost = spilled;
      return got;
    }
    const bool ended =
        c.finished.load(std::memory_order_acquire) || Pa_IsStreamActive(c.stream) != 1;
    if (n == 0 && ended) {
      got.end = CaptureEnd::vanished;
      return got;
    }
    const double quiet = static_cast<double>(now_ns() - c.last_call.load()) * 1e-9;
    if (n == 0 && quiet >= CAPTURE_SILENT_SECONDS) {
      c.stuck = true;
      got.end = CaptureEnd::silent;
      return got;
    }
    if (Clock::now() >= until) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tapetone::decode
