// A tape channel of the tests' own: what a cassette deck and its tape do to
// tapetone's signal, shaped after recordings of real tapes. The signal's edges
// are moved (lopsided halves, a short half smeared after a long one, jitter,
// drift, wow and flutter), laid out again as a square wave, band-limited (a
// 1st-order high-pass, a 2nd-order low-pass), its envelope rippled and dipped,
// and hum, noise shaped as on tape (mostly below 300 Hz) and clicks added.
// Everything random comes from one seed.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "recording.h"

namespace tapetone::test {

struct TapeChannel {
  double lopsided = 0;  // each high half longer, each low half shorter, by this share of it
  double smear = 0;     // a short half after a long one longer by this share (the long one shorter)
  double jitter = 0;    // RMS spread of a full cycle's length, as a share of it
  double speed = 1;     // tape speed at the start, relative to nominal
  double drift = 0;     // the speed's change over the whole recording, relative to nominal
  double wow = 0;       // RMS speed modulation at 0.3 to 6 Hz, relative
  double flutter = 0;   // and at 6 to 60 Hz
  double high_pass = 0;  // Hz, 1st order; 0 for none
  double low_pass = 0;   // Hz, 2nd-order Butterworth; 0 for none
  double ripple = 0;     // RMS of the envelope's ripple (2 to 40 Hz), relative
  double dips_per_minute = 0;
  double dip_db = 0;     // each dip this many dB down
  double dip_ms = 0;     // and 1 ms to this long
  double hum_db = -300;  // hum (a line and its harmonics) against the signal's power
  double hum_hz = 50;
  double snr_db = 300;  // the signal's power over that of the shaped noise
  double clicks_per_minute = 0;
  bool invert = false;  // the recording's polarity turned over
  // Each short half this many times its length (a machine whose short cycle is
  // 0.54 of its long one, not 0.5: 1.08).
  double short_stretch = 1;
};

// A recording laid through a channel, and where each sample of the tape went.
struct Laid {
  Sound sound;
  std::vector<double> map;  // the recording's time of every MAP_STEP-th sample of the tape

  static constexpr int MAP_STEP = 256;
  // The recording's time (in samples) of the tape's sample `at`.
  double at(double tape_sample) const;
};

// Lays tapetone's own signal `tape` (mono, two levels) through `channel`.
Laid lay_through(const Sound& tape, const TapeChannel& channel, unsigned seed);

// A line that tells the channel's settings that are not neutral.
std::string describe(const TapeChannel& channel);

}  // namespace tapetone::test

namespace tapetone::test {

// A family of channels: one distortion (or one measured tape's mix of them) at
// growing strengths. `make` gives the channel of a strength; what a seed varies
// besides (polarity, hum's line, speed's sign) comes from `random`.
struct ChannelFamily {
  const char* name;
  std::vector<std::string> strengths;
  TapeChannel (*make)(int strength, std::mt19937& random);
};

// The families of the hearing grid, the measured tapes' profiles among them.
const std::vector<ChannelFamily>& channel_families();

// A channel drawn at random within what real tapes were measured to do (the
// worst tape's figure at most, for each quantity).
TapeChannel measured_channel(std::mt19937& random);

}  // namespace tapetone::test
