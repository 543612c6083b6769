// Listening to the sound card: the capture as a source of frames for the run,
// with the audio kept as it comes (--save), the live line on a terminal, and
// everything that goes wrong on the way named with its time: an overflow (the
// frames it lost are heard and kept as silence, so that later times stay
// right), a device that goes away, an input that delivers nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decode/cli/capture.h"
#include "decode/cli/meter.h"
#include "decode/cli/save.h"
#include "decode/core/program.h"

namespace tapetone::decode {

struct ListenOptions {
  std::string device;    // a part of the device's name, empty for the default input
  int rate = 0;          // 0: the device's
  double duration = -1;  // seconds to listen, -1 until stopped
  std::string save;      // the file to keep the audio in, empty for none
};

// An overflow as the run knows it: where (in frames of the stream) and how
// many frames it lost (0: unknown).
struct Lost {
  int64_t at = 0;
  int64_t frames = 0;
};

struct Listening {
  InputDevice device;
  std::unique_ptr<Capture, void (*)(Capture*)> capture{nullptr, nullptr};
  int rate = 0;
  int channels = 0;
  int64_t limit = -1;   // frames to listen to, -1 for no limit
  int64_t frames = 0;   // frames handed on, lost ones included as silence
  int64_t silence = 0;  // lost frames still to be handed on as silence
  std::vector<Lost> lost;
  Save save;
  // The live line: its levels come from the reading thread, the decoder's
  // state from the hearing thread, which draws it; `lock` keeps them apart.
  std::mutex lock;
  Meter meter;
  FILE* terminal = nullptr;  // where the live line goes, null for nowhere
  std::string failure;       // why listening ended before it was stopped, empty if it did not
  std::function<void(const std::string&)> say;  // a message, as the run shows them
};

// The device as messages name it.
std::string device_name(const InputDevice& device);

// Lists the input devices on `out`, one a line; false with "reason" in `error`.
bool list_devices(FILE* out, std::string& error);

// Opens the device the options name and starts listening (and the file of
// --save); the live line goes to `terminal` when it is one. Gives false with
// the message in `error`.
bool listen_start(Listening& listening, const ListenOptions& options, FILE* terminal,
                  std::string& error);

// Gives up to `room` frames heard (waiting for them), or 0 once listening has
// ended: `ending()` became true, the duration is over, or it failed
// (`failure` says why).
int64_t listen_read(Listening& listening, float* out, int64_t room,
                    const std::function<bool()>& ending);

// On the thread that hears: draws the live line for what `decoder` hears.
void listen_heard(Listening& listening, const Decoder& decoder);

// Takes the live line off the terminal, so that a line of output can go there.
void listen_clear(Listening& listening);

// Stops listening and closes the saved file; false with the message in `error`.
bool listen_stop(Listening& listening, std::string& error);

// Marks a program heard while listening damaged where an overflow fell between
// its first leader and `until` (seconds of the stream, when it was handed on):
// its frames there are not what the tape played.
void mark_lost(const Listening& listening, double until, Program& program);

}  // namespace tapetone::decode
