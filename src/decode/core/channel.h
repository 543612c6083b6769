// What the channel did to a program: the tape's speed and how it varied
// (drift, wow and flutter), the signal's level, how far it stood above the
// noise of the quiet before its leader, its polarity and, for a stereo
// recording, the delay between the channels and the track that gave the bytes.
// Measured while the blocks are read, from the cycles' lengths and from the
// samples themselves; nothing here decides a verdict.
#pragma once

namespace tapetone::decode {

// The track a program's bytes came from.
enum class TrackKind { mono, left, right, sum };

// The bands of the speed's variation (Hz): wow below WOW_HIGH, flutter above
// it up to FLUTTER_HIGH; what lies above that, up to half the track's rate,
// is the timing noise of single crossings, not the tape's motion.
constexpr double WOW_LOW = 0.3;
constexpr double WOW_HIGH = 6;
constexpr double FLUTTER_HIGH = 60;
// Seconds of the cycles' track in each of its points (whole cycles adding up
// to at least this much): some 200 points a second, so that the track reaches
// well past FLUTTER_HIGH.
constexpr double TRACK_STEP = 0.005;
// The signal to noise ratio shown where the quiet held no noise at all (a
// recording made by a program, digital silence): the range of 16 bits.
constexpr double SNR_CEILING = 96;
// A sample at or above this magnitude is taken to sit at full scale.
constexpr float FULL_SCALE = 0.999f;

// What one block's reading measured of the channel. Sums, so that a program's
// blocks add up.
struct BlockChannel {
  // The cycles' track: its points' nominal and heard lengths (samples), and
  // the seconds it covers.
  double nominal = 0;
  double heard = 0;
  double seconds = 0;
  // The speed's spread about its straight line over time, as sums: the
  // squared deviation of the times from their mean (s^2) and their product
  // with the speed's deviation (s).
  double time_square = 0;
  double time_speed = 0;
  // Mean squares of the speed's relative variation in the bands, timing noise
  // taken off.
  double wow_square = 0;
  double flutter_square = 0;
  // The samples over the block: the median peak of its chunks (linear, -1:
  // not measured), their mean square, and the share of samples at full scale.
  double peak = -1;
  double power = 0;
  double clipped = 0;
  // The mean square of the quiet before its leader; -1 where there was too
  // little quiet to tell.
  double noise = -1;
  bool inverted = false;
  bool stereo = false;
  bool delay_known = false;  // the last leader gave the delay (both channels had a signal)
  double delay = 0;          // seconds by which the second channel lags the first
  TrackKind track = TrackKind::mono;
};

// What the channel did to one program, as its JSON and its verbose line show it.
struct ChannelFigures {
  bool known = false;        // measured at all (a block was read)
  double speed = 1;          // the tape's mean speed over the program's blocks, relative to nominal
  double drift = 0;          // the change of speed from the program's start to its end, % of it
  double wow = 0;            // RMS of the speed's variation, WOW_LOW to WOW_HIGH Hz, %
  double flutter = 0;        // and WOW_HIGH to FLUTTER_HIGH Hz, %
  double level = -120;       // dBFS: the signal's peak, the median of its chunks'
  bool snr_known = false;    // the quiet before a leader was heard long enough
  double snr = 0;            // dB: the signal's power over the quiet's, at most SNR_CEILING
  double clipped = 0;        // share of the samples at full scale
  bool inverted = false;     // the signal's polarity turned over
  bool stereo = false;       // two channels were heard
  bool delay_known = false;  // and the delay between them measured on a leader
  double delay_us = 0;       // microseconds between the channels
  int leads = 0;             // which channel leads: -1 left, 1 right, 0 neither
  TrackKind track = TrackKind::mono;
};

// The figures of a program from those of its header block and its data block
// (either may be null, not both), the program spanning `span` seconds and its
// leader having given `speed`.
ChannelFigures program_channel(const BlockChannel* header, const BlockChannel* data, double span,
                               double speed);

// The track's name: "mono", "left", "right", "sum".
const char* track_name(TrackKind track);

}  // namespace tapetone::decode

namespace tapetone::decode {

// One channel while it plays, over the latest LIVE_SPAN seconds.
struct LiveChannel {
  bool heard = false;      // samples came
  double level = -120;     // dBFS: the peak
  bool snr_known = false;  // a leader is heard and the quiet before it was long enough to tell
  double snr = 0;          // dB over the noise of that quiet, at most SNR_CEILING
  double clipped = 0;      // share of the samples at full scale
};

// What the live line shows while the tape plays: from the first leader on the
// speed and the polarity (once a block tells it), each channel's level, noise
// and samples at full scale, and for two channels the delay between them.
struct LiveFigures {
  bool tone = false;  // a leader or a block is being heard
  double speed = 1;   // relative to nominal
  bool polarity_known = false;
  bool inverted = false;
  int channels = 1;  // 2: a stereo recording, channel[0] left, channel[1] right
  LiveChannel channel[2];
  bool delay_known = false;  // measured on the latest leader
  double delay_us = 0;       // microseconds by which the right channel lags the left (< 0: leads)
};

}  // namespace tapetone::decode
