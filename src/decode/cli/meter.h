// The live line on standard error while the sound card is heard: the time,
// the level as a bar with the peak held on it (and that peak in dB), CLIPPING
// when the input reaches full scale, the speed once a leader is heard and the
// polarity once a block is (kept through the data block's leader), and what
// is being read:
//   00:12:31 [#######|  ] -3 dB 1.012x normal reading "GAME" 41%
// or, between a program's header and its data block:
//   00:12:33 [######|   ] -3 dB 1.012x normal leader of "GAME"
// From the first leader on, lines under it guide the recording whenever there
// is something to say (report/guidance.h): the azimuth meter of two channels
// and what to change, a line each:
//   right 0.16 ms behind left
//   level too low for the noise (SNR 14 dB): turn it up
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "decode/core/decoder.h"

namespace tapetone::decode {

// Seconds a peak and a clip stay shown.
constexpr double METER_HOLD = 1.5;
// Seconds between two drawings of the line.
constexpr double METER_EVERY = 0.1;

struct Meter {
  bool shown = false;   // on a terminal: the line is drawn at all
  bool drawn = false;   // it is on the terminal now
  int guided = 0;       // and the guidance's lines under it
  float level = 0;      // the largest magnitude since the line was last drawn
  float held = 0;       // the peak held
  double held_at = -1;  // and when (seconds of the stream)
  double clipped_at = -1;
  double drawn_at = -1;
};

// Takes in `frames` frames of `channels` interleaved samples that end at
// `seconds` of the stream.
void meter_hear(Meter& meter, const float* samples, int64_t frames, int channels, double seconds);

// The line's text at `seconds`, at most `width` bytes, for what the decoder hears.
std::string meter_text(const Meter& meter, const Hearing& hearing, double seconds, int width);

// Draws the line (and the guidance's lines under it) on `out` when
// METER_EVERY has passed since the last time.
void meter_draw(Meter& meter, FILE* out, const Hearing& hearing, double seconds,
                const LiveFigures& live = {});

// Takes the lines off the terminal, so that a line of output can go there.
void meter_clear(Meter& meter, FILE* out);

}  // namespace tapetone::decode
