// The sound card's input through PortAudio: the input devices, and a capture
// that hands its frames (floats, interleaved) from the audio callback to the
// run through a ring buffer of a fixed size. The callback never waits and never
// allocates; what it cannot deliver it counts, and the run hears of it as an
// overflow at the place in the stream where the frames went missing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tapetone::decode {

// An input device as PortAudio names it.
struct InputDevice {
  int index = -1;         // PortAudio's number for it
  std::string name;       // e.g. "pulse", "default", "USB Audio: - (hw:1,0)"
  std::string api;        // the host API: "ALSA", "JACK Audio Connection Kit", ...
  int channels = 0;       // the most input channels it has
  int rate = 0;           // its default rate
  bool fallback = false;  // the host's default input
  // A sound server's source heard through this device (a PulseAudio or
  // PipeWire source through ALSA's "pulse"), empty for the device's own.
  std::string source;
};

// Starts PortAudio (what its back ends say while they look for devices is not
// shown). Gives false with the reason in `error`.
bool capture_library_start(std::string& error);

// Ends PortAudio, once every capture is closed.
void capture_library_end();

// Every device with at least one input channel.
std::vector<InputDevice> input_devices();

// The device whose name holds `part` (any case), the host's default input for
// an empty `part`: an exact name wins over a part of one; a part found in more
// than one name gives false with the reason in `error`. A part found in no name
// is, where there is a device "pulse", the name of a source of the sound server
// to hear through it (a sink's monitor, "tape.monitor"); else an error too.
bool pick_device(const std::vector<InputDevice>& devices, const std::string& part,
                 InputDevice& chosen, std::string& error);

// The rate to open `device` at: `asked` when given (> 0), else the device's
// default when the decoder hears it, else 48,000.
int capture_rate(const InputDevice& device, int asked);

struct Capture;

// Opens and starts a capture of `device` at `rate`, with its first two channels
// (one when it has only one). Gives null with the reason in `error`.
std::unique_ptr<Capture, void (*)(Capture*)> capture_start(const InputDevice& device, int rate,
                                                           std::string& error);

// The channels a capture delivers.
int capture_channels(const Capture& capture);

// Why a capture delivers no more frames.
enum class CaptureEnd {
  running,
  vanished,  // the stream ended or failed: the device went away
  silent,    // no frame came for CAPTURE_SILENT_SECONDS
};

// Seconds without a frame after which an input counts as delivering nothing.
constexpr double CAPTURE_SILENT_SECONDS = 3.0;

// What one read of a capture gives: up to `frames` frames, then, where the
// stream lost frames right after them, the overflow (`lost` frames, 0 where
// the host did not say how many).
struct CaptureRead {
  int64_t frames = 0;
  bool overflow = false;
  int64_t lost = 0;
  CaptureEnd end = CaptureEnd::running;
};

// Waits up to `wait_ms` milliseconds for frames and copies at most `room`
// frames into `out`. Stops before an overflow, so that the run knows where in
// the stream it happened.
CaptureRead capture_read(Capture& capture, float* out, int64_t room, int wait_ms);

}  // namespace tapetone::decode
