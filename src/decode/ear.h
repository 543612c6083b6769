// The ear: turns a stream of samples into the zero crossings of the tape signal.
// A linear-phase band-pass (a short moving average less a long one, both centred
// on the same sample) removes DC, hum and hiss without shifting the long and the
// short cycles against each other; a hysteresis that follows the signal's level
// turns it into crossings, each timed to a fraction of a sample. The filtered
// signal is looked at about 22,050 times a second: at every step-th sample.
#pragma once

#include <cstdint>

namespace tapetone::decode {

// Samples per chunk that the ear hears at a time.
constexpr int CHUNK = 1024;
// The most steps the long moving average spans.
constexpr int MAX_STEPS = 128;
// Filtered values kept from the previous chunk, for a crossing near a chunk's start.
constexpr int TAIL = 64;
// The most samples in a step.
constexpr int MAX_STEP = 12;

// One zero crossing: when (in samples of the recording, from its first sample)
// and which way.
struct Crossing {
  double time;
  bool falling;
};

// The ear's state, carried from chunk to chunk.
struct Ear {
  int step = 1;               // samples per step
  int short_steps = 1;        // steps in the short moving average
  int long_steps = 2;         // steps in the long one (same parity, so both centre alike)
  int64_t steps = 0;          // steps heard so far
  int64_t heard = 0;          // samples heard so far
  int32_t partial = 0;        // the sum of the samples of the step not yet complete
  int pending = 0;            // and their number
  float part[MAX_STEP] = {};  // and the samples themselves
  uint32_t history[MAX_STEPS + 2] = {};  // the last long_steps + 1 prefix sums of steps
  float tail[TAIL] = {};                 // the last filtered values
  bool high = false;                     // the hysteresis' side
  float level = 0;                       // the previous chunk's mean magnitude
};

// Sets the ear up for a recording at `rate` samples per second (16,000 to 192,000).
void ear_start(Ear& ear, int rate);

// Hears `count` samples (at most CHUNK) and stores the crossings they complete in
// `out` (room for CHUNK). Gives the number stored.
int ear_hear(Ear& ear, const float* samples, int count, Crossing* out);

// Hears the samples that mirror the last ones heard about the end of the
// recording, so that the filter delivers the last crossings without bending
// them; stores the crossings found before the end in `out`, gives their number.
int ear_flush(Ear& ear, Crossing* out);

}  // namespace tapetone::decode
