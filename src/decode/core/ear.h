// The ear: turns a stream of samples into the zero crossings of the tape signal.
// A linear-phase band-pass (a short moving average less a long, triangular one,
// a moving average of a moving average, both centred on the same sample) removes
// DC, hum and hiss without shifting the long and the short cycles against each
// other; a hysteresis that follows the signal's level
// turns it into crossings, each timed to a fraction of a sample, each with the
// peak of the half cycle it closes. The filtered signal is looked at LOOK_RATE
// times a second or more: at every step-th sample (at 44,100 Hz every second one).
#pragma once

#include <cstdint>

namespace tapetone::decode {

// Samples per chunk that the ear hears at a time.
constexpr int CHUNK = 1024;
// The most steps the long average spans.
constexpr int MAX_STEPS = 128;
// Filtered values kept from the previous chunk, for a crossing near a chunk's start.
constexpr int TAIL = 64;
// The most samples in a step.
constexpr int MAX_STEP = 12;
// The rate at which the filtered signal is looked at, at least.
constexpr int LOOK_RATE = 16000;

// One zero crossing: when (in samples of the recording, from its first sample),
// which way, the largest magnitude of the filtered signal in the half cycle it
// closes (since the crossing before), and how long the signal took to swing
// past the hysteresis after it (in samples): a few for an edge, many where the
// signal sat at the middle level; and how long before it the half cycle's
// magnitude last stood at half its peak (in samples): little for an edge, the
// time the filter took to die away where the signal stopped. (No member has a
// default: an array of crossings for the ear to fill costs nothing to make.)
struct Crossing {
  double time;
  bool falling;
  float peak;
  float settle;
  float fade;
};

// The ear's state, carried from chunk to chunk.
struct Ear {
  int step = 1;                          // samples per step
  int short_steps = 1;                   // steps in the short moving average
  int long_steps = 2;                    // steps the long one spans: twice `triangle` less one
  int triangle = 1;                      // steps in each of the two moving averages that make it
  int64_t steps = 0;                     // steps heard so far
  int64_t heard = 0;                     // samples heard so far
  int32_t partial = 0;                   // the sum of the samples of the step not yet complete
  int pending = 0;                       // and their number
  float part[MAX_STEP] = {};             // and the samples themselves
  uint32_t history[MAX_STEPS + 2] = {};  // the last long_steps + 1 prefix sums of steps
  int64_t running[MAX_STEPS] = {};       // the last `triangle` sums of the first average
  float tail[TAIL] = {};                 // the last filtered values
  bool high = false;                     // the hysteresis' side
  float level = 0;                       // the previous chunk's mean magnitude
  float peak = 0;                        // the largest magnitude since the last crossing found
  float open_peak = 0;                   // after ear_flush: that of the half cycle open at the end
};

// Sets the ear up for a recording at `rate` samples per second (11,025 to 192,000).
void ear_start(Ear& ear, int rate);

// Hears `count` samples (at most CHUNK) and stores the crossings they complete in
// `out` (room for CHUNK). Gives the number stored.
int ear_hear(Ear& ear, const float* samples, int count, Crossing* out);

// The time (in samples) before which the ear has found every crossing it
// will: a crossing found later lies after it.
double ear_settled(const Ear& ear);

// Hears the samples that mirror the last ones heard about the end of the
// recording, so that the filter delivers the last crossings without bending
// them; stores the crossings found before the end in `out`, gives their number,
// and leaves the peak of the half cycle still open at the end in `open_peak`.
int ear_flush(Ear& ear, Crossing* out);

}  // namespace tapetone::decode
