/*
 * Turns a tape's ideal signal into a flawed recording of it. The signal is reduced to the
 * positions where its level flips; these edges are shifted in tape time, carried into recording
 * time by a speed map and redrawn as a square wave, which is then filtered, faded, scaled and
 * overlaid with hum, noise and clicks. One random generator, started from the seed, passes through
 * each step in turn, so adding, dropping or reordering a draw changes everything drawn after it.
 * The rest builds the settings for such a channel: graded families of single faults, fixed
 * profiles and a random mixture, all starting from the same plain channel.
 */
#include "tape_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "signal/tape_format.h"

namespace tapetone::test {

namespace {

const double PI = std::acos(-1.0);
// The signal's RMS in the recording, before hum, noise and clicks.
constexpr double SIGNAL_RMS = 0.25;
// A run of one level at most this long is a half cycle; longer ones are gaps.
constexpr int MAX_HALF = 2 * LONG_HALF + 2;
// Runs up to this long are short halves.
constexpr int SHORT_LIMIT = (SHORT_HALF + LONG_HALF) / 2;

// A sum of `count` sines at random frequencies from `low` to `high` Hz (spread
// evenly on a log scale) with random phases, of total RMS `rms`.
struct Sines {
  // Room for four sines, so `count` may be at most 4.
  double hz[4] = {};
  double phase[4] = {};
  double amplitude = 0;
  int count = 0;

  double at(double seconds) const {
    double v = 0;
    for (int k = 0; k < count; ++k) v += std::sin(2 * PI * hz[k] * seconds + phase[k]);
    return amplitude * v;
  }
};

// Takes two draws for each sine even when `rms` is 0, so a channel without wow uses up as much of
// the generator as one with it.
Sines sines(std::mt19937& random, double low, double high, double rms, int count = 4) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Sines s;
  s.count = count;
  for (int k = 0; k < count; ++k) {
    // Even on a log scale: from 0.3 to 6 Hz, a draw of 0.5 gives 0.3 * sqrt(20), about 1.34 Hz,
    // not the middle 3.15.
    s.hz[k] = low * std::pow(high / low, unit(random));
    s.phase[k] = 2 * PI * unit(random);
  }
  // A sine of amplitude A has power A * A / 2, and the powers of different frequencies add up;
  // four sines therefore each get about 0.71 of `rms`.
  s.amplitude = rms * std::sqrt(2.0 / count);
  return s;
}

// The tape's edges: the sample at which each run of one level begins, and the
// level of the first run.
struct Edges {
  // Run j lies between edges j and j + 1. What comes before the first edge and after the last
  // belongs to no run.
  std::vector<double> at;
  bool first_high = false;
};

// Only samples above zero are high, so an exact zero counts as low: 0.5, 0.5, -0.5, 0, 0.5 gives a
// high first run and edges at 2 and 4.
Edges edges_of(const Sound& tape) {
  Edges e;
  const std::vector<float>& s = tape.samples;
  if (s.empty()) return e;
  e.first_high = s[0] > 0;
  for (size_t k = 1; k < s.size(); ++k)
    if ((s[k] > 0) != (s[k - 1] > 0)) e.at.push_back(double(k));
  return e;
}

// Moves the edges as the tape's own halves lie: lopsided, smeared, jittered.
void shape_halves(Edges& e, const TapeChannel& c, std::mt19937& random) {
  const size_t n = e.at.size();
  // Fewer than two edges enclose no run; they stay put and nothing is drawn.
  if (n < 2) return;
  std::vector<double> run(n - 1);
  for (size_t j = 0; j + 1 < n; ++j) run[j] = e.at[j + 1] - e.at[j];
  // Lengths are judged and changes scaled by the untouched `run`, while `moved` collects the
  // changes; otherwise one change could push a half over a limit and alter how the next is
  // treated.
  std::vector<double> moved = run;
  for (size_t j = 0; j + 1 < n; ++j) {
    if (run[j] > MAX_HALF) continue;
    // Run j follows edge j: high when the first run is low and j is even.
    const bool high = (j % 2 == 0) != e.first_high;
    // High halves gain what equal low halves lose, so the cycle keeps its length: at 0.1, two
    // halves of 10 samples become 11 and 9.
    moved[j] += (high ? c.lopsided : -c.lopsided) * run[j];
    if (c.short_stretch != 1 && run[j] <= SHORT_LIMIT) moved[j] += (c.short_stretch - 1) * run[j];
    // A short half straight after a long one takes time from it. Only the edge between them moves,
    // earlier, as their sum is unchanged: at 0.1, a short half of 10 samples gains one and the
    // long half loses one.
    if (j > 0 && run[j] <= SHORT_LIMIT && run[j - 1] > SHORT_LIMIT && run[j - 1] <= MAX_HALF) {
      moved[j] += c.smear * run[j];
      moved[j - 1] -= c.smear * run[j];
    }
  }
  // An interval has a wobbling edge at both ends, which makes its spread sqrt(2) times that of one
  // edge. Dividing by that leaves `jitter` as the spread of an interval, as a fraction of a long
  // cycle.
  const double sigma = c.jitter * 2 * LONG_HALF / std::sqrt(2.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  double at = e.at[0];
  for (size_t j = 0; j < n; ++j) {
    // Without jitter nothing is drawn here, so later steps see other random numbers than with it.
    // The clamp bounds how far a rare draw can throw an edge.
    const double wobble = sigma > 0 ? sigma * std::clamp(normal(random), -2.5, 2.5) : 0.0;
    // The last edge has no run after it, and `moved` no entry for it; the 0 is never used.
    const double next = j + 1 < n ? at + moved[j] : 0;
    // The wobble goes into the stored edge but not into `at`, so it does not add up along the
    // tape.
    e.at[j] = at + wobble;
    at = next;
  }
}

// Where each MAP_STEP-th sample of a tape of `length` samples lands in the
// recording at the channel's speed, drift, wow and flutter.
std::vector<double> speed_map(size_t length, const TapeChannel& c, std::mt19937& random) {
  const Sines wow = sines(random, 0.3, 6, c.wow);
  const Sines flutter = sines(random, 6, 60, c.flutter);
  const double rate = SAMPLE_RATE;
  // The spare entries past the tape's end give its last sample a right-hand neighbour to
  // interpolate towards.
  const size_t steps = length / Laid::MAP_STEP + 2;
  std::vector<double> map(steps + 1);
  double t = 0;
  for (size_t k = 0; k <= steps; ++k) {
    map[k] = t;
    // The speed is taken at the middle of each step and held for the whole of it.
    const double middle = (double(k) + 0.5) * Laid::MAP_STEP;
    const double seconds = middle / rate;
    // The drift grows evenly along the tape: speed 1.02 with drift 0.01 runs from 1.02 to 1.03. An
    // empty tape counts as one sample long to avoid dividing by zero.
    const double v = c.speed + c.drift * middle / double(std::max<size_t>(1, length)) +
                     wow.at(seconds) + flutter.at(seconds);
    // A faster tape takes less recording time for the same samples. The floor of 0.2 keeps each
    // step finite and positive, so the map always rises.
    t += Laid::MAP_STEP / std::max(0.2, v);
  }
  return map;
}

// The square wave of edges at recording times `times`, averaged over each
// sample (levels -1 and 1), `count` samples.
std::vector<float> square(const std::vector<double>& times, bool first_high, size_t count) {
  // Holds the changes of level, summed up below. The spare entries take the second part of an edge
  // that falls in the last sample.
  std::vector<double> delta(count + 2, 0.0);
  double level = first_high ? 1 : -1;
  for (double t : times) {
    const double step = -2 * level;
    level = -level;
    if (t < 0) t = 0;
    const auto n = size_t(t);
    // Relies on the times being in ascending order: the first one past the end stops the loop.
    if (n >= count) break;
    const double f = t - double(n);
    // An edge inside a sample is shared between it and the next. A rise from -1 to 1 at 10.25 adds
    // 1.5 to sample 10, giving 0.5, the average of a quarter low and three quarters high; sample
    // 11 gets the other 0.5.
    delta[n] += step * (1 - f);
    delta[n + 1] += step * f;
  }
  std::vector<float> y(count);
  double v = first_high ? 1 : -1;
  for (size_t n = 0; n < count; ++n) {
    v += delta[n];
    y[n] = float(v);
  }
  return y;
}

// A first-order high-pass. `hz` must be above 0, which the caller checks.
void high_pass(std::vector<float>& y, double hz) {
  const double rc = 1 / (2 * PI * hz);
  const double dt = 1.0 / SAMPLE_RATE;
  const double a = rc / (rc + dt);
  double out = 0;
  // Starting from the first sample rather than 0 makes the output begin at 0, without a jump that
  // the tape does not have.
  double before = y.empty() ? 0 : y[0];
  for (float& v : y) {
    out = a * (out + v - before);
    // The input has to be kept before it is overwritten, as the next sample needs it and not the
    // output.
    before = v;
    v = float(out);
  }
}

// A 2nd-order Butterworth low-pass (bilinear).
void low_pass(std::vector<float>& y, double hz) {
  const double w = 2 * PI * hz / SAMPLE_RATE;
  // The divisor is 2Q, and Q = sqrt(0.5) is what makes the filter a Butterworth.
  const double alpha = std::sin(w) / (2 * std::sqrt(0.5));
  const double cw = std::cos(w);
  const double a0 = 1 + alpha;
  const double b0 = (1 - cw) / 2 / a0, b1 = (1 - cw) / a0, b2 = b0;
  const double a1 = -2 * cw / a0, a2 = (1 - alpha) / a0;
  // The filter passes a constant level unchanged, so filling its history with the first sample
  // starts it settled.
  double x1 = y.empty() ? 0 : y[0], x2 = x1, y1 = x1, y2 = x1;
  for (float& v : y) {
    const double x = v;
    const double out = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = out;
    v = float(out);
  }
}

// A first-order low-pass, falling 6 dB an octave above `hz`, that starts from 0.
void one_pole(std::vector<double>& y, double hz) {
  const double a = 1 - std::exp(-2 * PI * hz / SAMPLE_RATE);
  double out = 0;
  for (double& v : y) {
    out += a * (v - out);
    v = out;
  }
}

double rms(const std::vector<double>& y) {
  double sum = 0;
  for (double v : y) sum += v * v;
  return std::sqrt(sum / double(std::max<size_t>(1, y.size())));
}

// The power of the signal where it is, not in its gaps.
double signal_rms(const std::vector<float>& y) {
  // Samples within 5 % of the peak around zero are left out; counting quiet gaps would lower the
  // result and make the caller's gain too large. Empty or silent input gives 1.0, so that the
  // caller can divide by it.
  float peak = 0;
  for (float v : y) peak = std::max(peak, std::fabs(v));
  double sum = 0;
  size_t n = 0;
  for (float v : y)
    if (std::fabs(v) > 0.05f * peak) sum += double(v) * v, ++n;
  return n ? std::sqrt(sum / double(n)) : 1.0;
}

// Ripple and dips: the envelope of the tape's level.
void envelope(std::vector<float>& y, const TapeChannel& c, std::mt19937& random) {
  const double rate = SAMPLE_RATE;
  if (c.ripple > 0) {
    const Sines r = sines(random, 2, 40, c.ripple);
    // The floor keeps a deep ripple from silencing the signal or turning it over.
    for (size_t n = 0; n < y.size(); ++n) y[n] *= float(std::max(0.05, 1 + r.at(double(n) / rate)));
  }
  const double minutes = double(y.size()) / rate / 60;
  // Leaves before any draw; the Poisson distribution below also needs a mean above 0.
  if (c.dips_per_minute <= 0 || y.empty()) return;
  // The number of dips varies about its mean: 30 a minute over 20 seconds gives 10 on average.
  std::poisson_distribution<int> count(c.dips_per_minute * minutes);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int dips = count(random);
  // The gain at the bottom of a dip: 40 dB down is 0.01.
  const double g = std::pow(10.0, -c.dip_db / 20);
  const double edge = 0.0005 * rate;
  for (int d = 0; d < dips; ++d) {
    const double from = unit(random) * double(y.size());
    // Lengths are spread evenly from 1 ms to `dip_ms`; a `dip_ms` of 1 or less is used as it is.
    const double ms = std::min(1.0, c.dip_ms) + unit(random) * std::max(0.0, c.dip_ms - 1);
    const double length = ms / 1000 * rate;
    for (auto n = size_t(std::max(0.0, from - edge));
         n < std::min(y.size(), size_t(from + length + edge)); ++n) {
      const double t = double(n);
      double w = 1;
      // `w` is the depth of the dip, raised from 0 to 1 along half a cosine in the half
      // millisecond before it and lowered likewise after it, so that the fade itself makes no
      // click. Where dips overlap, their gains multiply.
      if (t < from) w = 0.5 - 0.5 * std::cos(PI * (t - from + edge) / edge);
      if (t > from + length) w = 0.5 + 0.5 * std::cos(PI * (t - from - length) / edge);
      y[n] *= float(1 - (1 - g) * w);
    }
  }
}

// Hum at the line's frequency with its harmonics, of total RMS `level`.
void add_hum(std::vector<float>& y, double hz, double level, std::mt19937& random) {
  const double weight[] = {1, 0.3, 0.25, 0.12, 0.1};
  double power = 0;
  for (double w : weight) power += w * w / 2;
  // The weights only set the proportions of the harmonics; dividing by the RMS they give together
  // makes the whole come out at `level`.
  const double scale = level / std::sqrt(power);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double phase[5];
  for (double& p : phase) p = 2 * PI * unit(random);
  for (size_t n = 0; n < y.size(); ++n) {
    const double t = double(n) / SAMPLE_RATE;
    double v = 0;
    for (int h = 0; h < 5; ++h) v += weight[h] * std::sin(2 * PI * hz * (h + 1) * t + phase[h]);
    y[n] += float(scale * v);
  }
}

// Noise of RMS `level` as measured in a tape's gaps: three quarters of its
// power below about 150 Hz, the rest falling 6 dB an octave above 1.5 kHz.
void add_noise_shaped(std::vector<float>& y, double level, std::mt19937& random) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> low(y.size()), high(y.size());
  for (size_t n = 0; n < y.size(); ++n) low[n] = normal(random), high[n] = normal(random);
  // Two passes make the low part fall 12 dB an octave, which keeps it out of the high part's
  // range.
  one_pole(low, 120);
  one_pole(low, 120);
  one_pole(high, 1500);
  // The shares are of power, hence the square roots. Each part is scaled by its RMS measured after
  // filtering, so the level holds whatever the filters removed; the tiny floor avoids dividing by
  // zero.
  const double a = level * std::sqrt(0.75) / std::max(1e-12, rms(low));
  const double b = level * std::sqrt(0.25) / std::max(1e-12, rms(high));
  for (size_t n = 0; n < y.size(); ++n) y[n] += float(a * low[n] + b * high[n]);
}

// Clicks: spikes of one to four samples (23 to 91 us), of either sign, up to
// three times the signal's RMS: crossing pairs where they oppose it.
void add_clicks(std::vector<float>& y, double per_minute, std::mt19937& random) {
  const double minutes = double(y.size()) / SAMPLE_RATE / 60;
  // The size check also keeps `y.size() - 4` below from wrapping round.
  if (per_minute <= 0 || y.size() < 8) return;
  std::poisson_distribution<int> count(per_minute * minutes);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int clicks = count(random);
  for (int k = 0; k < clicks; ++k) {
    const auto at = size_t(unit(random) * double(y.size() - 4));
    const auto width = 1 + size_t(unit(random) * 4);
    const double v = (unit(random) < 0.5 ? -1 : 1) * SIGNAL_RMS * (1.5 + 1.5 * unit(random));
    for (size_t n = at; n < std::min(y.size(), at + width); ++n) y[n] += float(v);
  }
}

}  // namespace

// Interpolates between the two nearest entries of the map: a place of 2.5 lies halfway between
// entries 2 and 3. Places before the tape give its start, and places past the map continue at the
// slope of its last step. The map must hold at least two entries.
double Laid::at(double tape_sample) const {
  const double place = std::max(0.0, tape_sample / MAP_STEP);
  const auto k = std::min(size_t(place), map.size() - 2);
  return map[k] + (place - double(k)) * (map[k + 1] - map[k]);
}

Laid lay_through(const Sound& tape, const TapeChannel& c, unsigned seed) {
  std::mt19937 random(seed);
  Laid laid;
  laid.sound.rate = SAMPLE_RATE;
  Edges edges = edges_of(tape);
  // The shaping works on tape lengths, so it has to come before the edges are carried into
  // recording time.
  shape_halves(edges, c, random);
  laid.map = speed_map(tape.samples.size(), c, random);
  // `at` reads `laid.map`, which therefore has to be filled first.
  for (double& t : edges.at) t = laid.at(t);
  const auto count = size_t(std::ceil(laid.at(double(tape.samples.size()))));
  std::vector<float> y = square(edges.at, edges.first_high, count);
  if (c.high_pass > 0) high_pass(y, c.high_pass);
  if (c.low_pass > 0) low_pass(y, c.low_pass);
  envelope(y, c, random);
  // Measured after the filters and the envelope, which change the level, and before anything is
  // added, so that the decibels of hum and noise below relate to a known signal.
  const float gain = float(SIGNAL_RMS / signal_rms(y));
  for (float& v : y) v *= gain;
  // A level of -200 dB or less means no hum and no draws. At +20 dB the hum's RMS is 2.5, ten
  // times the signal's, and the clamp below cuts it off.
  if (c.hum_db > -200) add_hum(y, c.hum_hz, SIGNAL_RMS * std::pow(10.0, c.hum_db / 20), random);
  // An SNR of 200 dB or more means no noise; 20 dB gives noise of RMS 0.025.
  if (c.snr_db < 200) add_noise_shaped(y, SIGNAL_RMS * std::pow(10.0, -c.snr_db / 20), random);
  add_clicks(y, c.clicks_per_minute, random);
  // Inverting last turns hum, noise and clicks over together with the signal.
  for (float& v : y) v = std::clamp(c.invert ? -v : v, -1.0f, 1.0f);
  laid.sound.samples = std::move(y);
  return laid;
}

// Names only the settings that differ from their neutral values, so a channel with none reads
// "clean".
std::string describe(const TapeChannel& c) {
  std::string s;
  char text[96];
  // A format may use up to three numbers, all doubles; printf ignores those it has no place for.
  auto add = [&](bool on, const char* format, double a, double b = 0, double d = 0) {
    if (!on) return;
    std::snprintf(text, sizeof text, format, a, b, d);
    s += (s.empty() ? "" : ", ") + std::string(text);
  };
  add(c.lopsided != 0, "lopsided %.3f", c.lopsided);
  add(c.smear != 0, "smear %.3f", c.smear);
  add(c.short_stretch != 1, "short halves x%.3f", c.short_stretch);
  add(c.jitter != 0, "jitter %.2f%%", 100 * c.jitter);
  add(c.speed != 1 || c.drift != 0, "speed %.3f drift %+.3f", c.speed, c.drift);
  add(c.wow != 0 || c.flutter != 0, "wow %.2f%% flutter %.2f%%", 100 * c.wow, 100 * c.flutter);
  add(c.high_pass > 0, "high-pass %.0f Hz", c.high_pass);
  add(c.low_pass > 0, "low-pass %.0f Hz", c.low_pass);
  add(c.ripple != 0, "ripple %.0f%%", 100 * c.ripple);
  add(c.dips_per_minute > 0, "dips %.0f/min of %.0f dB up to %.0f ms", c.dips_per_minute, c.dip_db,
      c.dip_ms);
  add(c.hum_db > -200, "hum %.0f Hz at %+.0f dB", c.hum_hz, c.hum_db);
  add(c.snr_db < 200, "noise at %.0f dB SNR", c.snr_db);
  add(c.clicks_per_minute > 0, "clicks %.0f/min", c.clicks_per_minute);
  if (c.invert) s += s.empty() ? "inverted" : ", inverted";
  return s.empty() ? "clean" : s;
}

}  // namespace tapetone::test

namespace tapetone::test {

namespace {

// Polarity, hum's line and the sign of a speed change: what a seed varies.
void vary(TapeChannel& c, std::mt19937& random) {
  // Both draws are always made, even for a channel without hum, so each one leaves the generator
  // at the same point.
  c.invert = random() % 2 == 1;
  c.hum_hz = random() % 2 == 1 ? 60 : 50;
}

TapeChannel plain(std::mt19937& random) {
  TapeChannel c;
  vary(c, random);
  return c;
}

// The profiles of the four measured tapes (see the notes on the real tape
// channel): A2 near-sine and hum-laden, ZX peaky with many clicks, C64 fast and
// drifting, NAS lopsided and smeared.
TapeChannel profile(int which, std::mt19937& random) {
  TapeChannel c = plain(random);
  // Any number other than 0 to 2 gives the last profile.
  switch (which) {
    case 0:
      c.lopsided = 0.07, c.smear = 0.064, c.jitter = 0.013, c.speed = 1.014, c.drift = 0.003;
      c.wow = 0.0013, c.flutter = 0.0024, c.high_pass = 384, c.low_pass = 1570;
      c.ripple = 0.108, c.dips_per_minute = 8.5, c.dip_db = 9, c.dip_ms = 8;
      c.hum_db = -36, c.hum_hz = 60, c.snr_db = 36, c.clicks_per_minute = 68;
      break;
    case 1:
      c.lopsided = 0.04, c.smear = 0.056, c.jitter = 0.02, c.speed = 1.019, c.drift = -0.018;
      c.wow = 0.0041, c.flutter = 0.0057, c.high_pass = 830, c.low_pass = 7300;
      c.ripple = 0.183, c.dips_per_minute = 20, c.dip_db = 9, c.dip_ms = 4;
      c.hum_db = -30, c.hum_hz = 50, c.snr_db = 28, c.clicks_per_minute = 559;
      break;
    case 2:
      c.lopsided = 0.045, c.smear = 0.067, c.jitter = 0.014, c.speed = 1.045, c.drift = -0.016;
      c.wow = 0.0047, c.flutter = 0.0062, c.high_pass = 565, c.low_pass = 6700;
      c.ripple = 0.033, c.dips_per_minute = 6, c.dip_db = 12, c.dip_ms = 7;
      // The hum's frequency is not set here, so it stays the 50 or 60 Hz that was drawn.
      c.hum_db = -35, c.snr_db = 35, c.clicks_per_minute = 15;
      break;
    default:
      c.lopsided = 0.12, c.smear = 0.175, c.jitter = 0.013, c.speed = 1.003, c.drift = 0.003;
      c.wow = 0.0057, c.flutter = 0.0057, c.high_pass = 400, c.low_pass = 4000;
      c.ripple = 0.047, c.dips_per_minute = 8, c.dip_db = 12, c.dip_ms = 21;
      c.hum_db = -40, c.hum_hz = 50, c.snr_db = 40, c.clicks_per_minute = 2.3;
      break;
  }
  return c;
}

double sign(std::mt19937& random) {
  return random() % 2 == 1 ? 1.0 : -1.0;
}

}  // namespace

// Built once, on the first call. The number handed to a family's function is the position of a
// label in its list, and it indexes the values unchecked; labels and values must agree in number
// and order.
const std::vector<ChannelFamily>& channel_families() {
  static const std::vector<ChannelFamily> families = {
      {"clean", {"-"}, [](int, std::mt19937& r) { return plain(r); }},
      {"lopsided",
       {"0.06", "0.12", "0.19", "0.25"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         c.lopsided = std::vector<double>{0.06, 0.12, 0.19, 0.25}[size_t(s)];
         return c;
       }},
      {"smear",
       {"0.065", "0.12", "0.175", "0.25"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         c.smear = std::vector<double>{0.065, 0.12, 0.175, 0.25}[size_t(s)];
         return c;
       }},
      {"band",
       {"384-1570", "565-6700", "830-7300", "1000-1600"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         const double hp[] = {384, 565, 830, 1000}, lp[] = {1570, 6700, 7300, 1600};
         c.high_pass = hp[s], c.low_pass = lp[s];
         return c;
       }},
      {"hum",
       {"-20dB", "-6dB", "0dB", "+6dB"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         c.hum_db = std::vector<double>{-20, -6, 0, 6}[size_t(s)];
         return c;
       }},
      {"noise",
       {"30dB", "20dB", "14dB", "10dB", "6dB"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         c.snr_db = std::vector<double>{30, 20, 14, 10, 6}[size_t(s)];
         return c;
       }},
      {"clicks",
       {"100/min", "560/min", "1500/min", "3000/min"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         c.clicks_per_minute = std::vector<double>{100, 560, 1500, 3000}[size_t(s)];
         return c;
       }},
      {"speed",
       {"2%+1%", "4%+2%", "6%+2%", "6%+4%"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         const double off[] = {0.02, 0.04, 0.06, 0.06}, drift[] = {0.01, 0.02, 0.02, 0.04};
         // Speed and drift draw their signs separately, so "2%+1%" can be a tape at 0.98 that
         // drifts up as well as one at 1.02 that drifts down.
         c.speed = 1 + sign(r) * off[s];
         c.drift = sign(r) * drift[s];
         return c;
       }},
      {"wow-flutter",
       {"0.13+0.24%", "0.57+0.62%", "1+1.2%", "2+2%"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         const double wow[] = {0.0013, 0.0057, 0.01, 0.02},
                      flutter[] = {0.0024, 0.0062, 0.012, 0.02};
         c.wow = wow[s], c.flutter = flutter[s];
         return c;
       }},
      {"jitter",
       {"0.5%", "1%", "1.5%", "2.5%", "4%"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         c.jitter = std::vector<double>{0.005, 0.01, 0.015, 0.025, 0.04}[size_t(s)];
         return c;
       }},
      {"ripple",
       {"3%", "10%", "18%", "30%"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         c.ripple = std::vector<double>{0.03, 0.10, 0.18, 0.30}[size_t(s)];
         return c;
       }},
      {"dips",
       {"6dB 8ms", "9dB 21ms", "12dB 21ms", "20dB 20ms"},
       [](int s, std::mt19937& r) {
         TapeChannel c = plain(r);
         const double db[] = {6, 9, 12, 20}, ms[] = {8, 21, 21, 20};
         c.dips_per_minute = 30, c.dip_db = db[s], c.dip_ms = ms[s];
         return c;
       }},
      {"profile", {"A2", "ZX", "C64", "NAS"}, [](int s, std::mt19937& r) { return profile(s, r); }},
      {"measured", {"random"}, [](int, std::mt19937& r) { return measured_channel(r); }},
      // The measured channel with noise of a poor tape on top.
      {"measured+",
       {"20dB", "12dB"},
       [](int s, std::mt19937& r) {
         TapeChannel c = measured_channel(r);
         // Replaced after all draws are made, so a given state of the generator yields the
         // "measured" channel with nothing but its noise changed.
         c.snr_db = s == 0 ? 20 : 12;
         return c;
       }},
  };
  return families;
}

// Draws each setting on its own and evenly within its range, so faults combine in ways that no
// single profile has.
TapeChannel measured_channel(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto in = [&](double low, double high) { return low + (high - low) * unit(random); };
  TapeChannel c = plain(random);
  c.lopsided = in(0, 0.12);
  c.smear = in(0, 0.175);
  c.jitter = in(0.004, 0.015);
  // The speed is always off by at least 0.1 %: from 0.94 to 0.999 or from 1.001 to 1.06.
  c.speed = 1 + sign(random) * in(0.001, 0.06);
  c.drift = sign(random) * in(0, 0.02);
  c.wow = in(0.0013, 0.0057);
  c.flutter = in(0.0024, 0.0062);
  c.high_pass = in(384, 830);
  c.low_pass = in(1570, 7300);
  c.ripple = in(0.03, 0.18);
  c.dips_per_minute = in(3, 30);
  c.dip_db = in(6, 9);
  c.dip_ms = in(1, 21);
  c.hum_db = in(-45, -25);
  c.snr_db = in(28, 48);
  c.clicks_per_minute = in(2, 559);
  return c;
}

}  // namespace tapetone::test
