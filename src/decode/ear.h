// The ear: turns a stream of samples into the zero crossings of the tape signal.
// A linear-phase band-pass (a short moving average less a long one, both centred
// on the same sample) removes DC, hum and hiss without shifting the long and the
// short cycles against each other; a hysteresis that follows the signal's level
// turns it into crossings, each timed to a fraction of a sample.
#pragma once

#include <cstdint>

namespace tapetone::decode {

// Samples per chunk that the ear hears at a time.
constexpr int CHUNK = 1024;
// The longest moving average the ear keeps.
constexpr int MAX_SPAN = 1000;

// One zero crossing: when (in samples of the recording, from its first sample)
// and which way.
struct Crossing {
  double time;
  bool falling;
};

// The ear's state, carried from chunk to chunk.
struct Ear {
  int short_span = 0;              // samples in the short moving average
  int long_span = 0;               // samples in the long one (same parity, so both centre alike)
  int64_t heard = 0;               // samples heard so far
  uint32_t history[MAX_SPAN + 2];  // the last long_span + 1 prefix sums of the previous chunk
  float tail[64] = {};             // the last filtered samples, for a crossing near a chunk's start
  bool high = false;               // the hysteresis' side
  float level = 0;                 // the previous chunk's mean magnitude
  float recent[MAX_SPAN + 2] = {};
  uint32_t prefix[CHUNK + MAX_SPAN + 2] =
      {};  // scratch: the prefix sums of a chunk  // the last samples heard, newest last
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

// Samples of the recording that the ear has heard, in the time of its crossings.
double ear_now(const Ear& ear);

}  // namespace tapetone::decode
