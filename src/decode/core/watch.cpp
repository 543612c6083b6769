#include "decode/core/watch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "signal/tape_format.h"

namespace tapetone::decode {

namespace {

// The loop over a chunk's samples is built twice where the machine may have
// wider vector units than the baseline, the wider one chosen when the
// program starts.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define TAPETONE_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define TAPETONE_WIDE
#endif

const double PI = std::acos(-1.0);
// A half of the block longer than this share of its leader's long cycle is a
// long cycle's half; a half fits its kind within these shares of its own
// nominal length (lopsided and smeared halves do, a click's piece does not).
constexpr double HALF_SPLIT = 0.375;
constexpr double HALF_FIT_LOW = 0.55;
constexpr double HALF_FIT_HIGH = 1.5;
// Points of the cycles' track analysed at once: 20 s at 200 points a second.
constexpr size_t SEGMENT = 4096;
// The timing noise of single crossings is measured above the flutter's band,
// up to half the track's rate.
constexpr double NOISE_LOW = FLUTTER_HIGH;

// The integral of sin^2(pi f / rate) from `low` to `high`: the shape of the
// power that the crossings' own timing noise puts into a band of the track
// (each point's length is the difference of two crossings' times).
double noise_shape(double low, double high, double rate) {
  const double w = 2 * PI / rate;
  return (high - low) / 2 - (std::sin(w * high) - std::sin(w * low)) / (2 * w);
}

// An in-place radix-2 transform of `n` (a power of two) complex values.
void transform(double* re, double* im, size_t n) {
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * PI / static_cast<double>(len);
    const double wr = std::cos(angle), wi = std::sin(angle);
    for (size_t i = 0; i < n; i += len) {
      double cr = 1, ci = 0;
      for (size_t k = 0; k < len / 2; ++k) {
        const size_t a = i + k, b = i + k + len / 2;
        const double xr = re[b] * cr - im[b] * ci;
        const double xi = re[b] * ci + im[b] * cr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
        const double next = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = next;
      }
    }
  }
}

// Mean squares of a stretch of the track (relative speeds, `count` points at
// `rate` a second) in the wow's, the flutter's and the noise's bands, its
// straight line taken off and a Hann window laid over it.
struct Bands {
  double wow = 0;
  double flutter = 0;
  double noise = 0;
};

Bands bands_of(Watch& w, const double* speed, size_t count, double rate) {
  Bands b;
  if (count < 16) return b;
  const double n = static_cast<double>(count);
  double mean_t = (n - 1) / 2, sum_v = 0, sum_tv = 0, sum_tt = 0;
  for (size_t k = 0; k < count; ++k) sum_v += speed[k];
  const double mean_v = sum_v / n;
  for (size_t k = 0; k < count; ++k) {
    const double t = static_cast<double>(k) - mean_t;
    sum_tv += t * (speed[k] - mean_v);
    sum_tt += t * t;
  }
  const double slope = sum_tt > 0 ? sum_tv / sum_tt : 0;
  size_t size = 16;
  while (size < count) size <<= 1;
  w.re.assign(size, 0.0);
  w.im.assign(size, 0.0);
  double window_square = 0;
  for (size_t k = 0; k < count; ++k) {
    const double hann = 0.5 - 0.5 * std::cos(2 * PI * (static_cast<double>(k) + 0.5) / n);
    const double t = static_cast<double>(k) - mean_t;
    w.re[k] = hann * (speed[k] - mean_v - slope * t) / mean_v;
    window_square += hann * hann;
  }
  transform(w.re.data(), w.im.data(), size);
  const double scale = 2 / (static_cast<double>(size) * window_square);
  for (size_t k = 1; k < size / 2; ++k) {
    const double f = static_cast<double>(k) * rate / static_cast<double>(size);
    const double p = scale * (w.re[k] * w.re[k] + w.im[k] * w.im[k]);
    if (f >= WOW_LOW && f < WOW_HIGH)
      b.wow += p;
    else if (f >= WOW_HIGH && f < FLUTTER_HIGH)
      b.flutter += p;
    else if (f >= NOISE_LOW)
      b.noise += p;
  }
  return b;
}

// The power of a stretch of chunks about its own mean: a DC offset is no
// signal and no noise, but hum and the rumble of a tape are.
struct Power {
  double frames = 0;
  double sum = 0;     // of the samples
  double square = 0;  // of their squares

  void add(const ChunkFigures& c) {
    const double n = c.count, x0 = c.first, m = c.mean;
    frames += n;
    sum += n * (x0 + m);
    square += n * (c.square + 2 * x0 * m + x0 * x0);
  }
  double variance() const {
    if (frames <= 0) return 0;
    const double mean = sum / frames;
    return std::max(0.0, square / frames - mean * mean);
  }
};

// Where the chunk `k` places back from the newest lies in the ring.
const ChunkFigures& chunk_back(const Watch& w, int k) {
  return w.chunks[(w.next - 1 - k + WATCH_CHUNKS) % WATCH_CHUNKS];
}

// The mean square of the quiet before a leader first heard at `leader`: after
// the last block's end and after the last tone the reader followed (a leader
// broken by a dropout is no quiet), each with its tail.
double quiet_before(const Watch& w, const Reader& r, double leader, double rate) {
  const double until = leader - QUIET_GUARD * rate;
  const double from = std::max(
      {w.last_end + QUIET_TAIL * rate, r.tone_end + QUIET_TAIL * rate, leader - QUIET_SPAN * rate});
  Power quiet;
  for (int k = 0; k < w.kept; ++k) {
    const ChunkFigures& c = chunk_back(w, k);
    if (c.at < from) break;
    if (c.at + c.count > until) continue;
    quiet.add(c);
  }
  return quiet.frames >= QUIET_LEAST * rate ? quiet.variance() : -1;
}

// Takes the noise of the quiet before the leader first heard at `leader`. A
// leader heard again right after a tone (one broken off by a dropout, a data
// block's after its header) has no quiet of its own: the quiet before that
// tone's leader serves.
void take_noise(Watch& w, const Reader& r, double leader, double rate) {
  w.noise_for = leader;
  const double noise = quiet_before(w, r, leader, rate);
  if (noise >= 0 || leader - r.tone_end > QUIET_SPAN * rate) w.noise = noise;
  if (w.noise >= 0) w.last_noise = w.noise;
}

// The cycles' track of a block: whole cycles (two halves of one kind, each
// fitting it) added up into points of TRACK_STEP or more, each the speed over
// them (their nominal length over the heard one). A point never ends between
// a long cycle and a short one after it, where a tape moves time from the one
// to the other; a half that fits nothing ends the point without it.
void cycle_track(Watch& w, const Reader& r, double rate, BlockChannel& out) {
  const HeardBlock& h = *r.heard;
  w.speed.clear();
  w.time.clear();
  const std::vector<KeptHalf>& halves = r.halves;
  const size_t n = halves.size();
  if (h.period <= 0 || n < 4) return;
  const double long_cycle = 2.0 * LONG_HALF * rate / SAMPLE_RATE;
  const double short_cycle = 2.0 * SHORT_HALF * rate / SAMPLE_RATE;
  const double split = HALF_SPLIT * h.period;
  const double step = TRACK_STEP * rate;
  auto is_long = [&](double half) { return half > split; };
  auto fits = [&](double half, bool one) {
    const double nominal = (one ? 0.5 : 0.25) * h.period;
    return half >= HALF_FIT_LOW * nominal && half <= HALF_FIT_HIGH * nominal;
  };
  double at = h.start_at, from = at, nominal = 0, heard = 0;
  size_t i = 0;
  while (i + 1 < n) {
    const double a = halves[i].length, b = halves[i + 1].length;
    const bool one = is_long(a);
    if (is_long(b) != one || !fits(a, one) || !fits(b, one)) {
      at += a;
      ++i;
      from = at;
      nominal = heard = 0;
      continue;
    }
    nominal += one ? long_cycle : short_cycle;
    heard += a + b;
    at += a + b;
    i += 2;
    const bool smeared_next = one && i < n && !is_long(halves[i].length);
    if (heard >= step && !smeared_next) {
      w.speed.push_back(nominal / heard);
      w.time.push_back((from + heard / 2) / rate);
      out.nominal += nominal;
      out.heard += heard;
      from = at;
      nominal = heard = 0;
    }
  }
  const size_t points = w.speed.size();
  if (points < 2) return;
  double mean_t = 0, mean_v = 0;
  for (size_t k = 0; k < points; ++k) mean_t += w.time[k], mean_v += w.speed[k];
  mean_t /= static_cast<double>(points);
  mean_v /= static_cast<double>(points);
  for (size_t k = 0; k < points; ++k) {
    out.time_square += (w.time[k] - mean_t) * (w.time[k] - mean_t);
    out.time_speed += (w.time[k] - mean_t) * (w.speed[k] - mean_v);
  }
  out.seconds = (w.time.back() - w.time.front()) * static_cast<double>(points) /
                static_cast<double>(points - 1);
  // The track's rate, from its points' mean spacing.
  const double track_rate = static_cast<double>(points - 1) / (w.time.back() - w.time.front());
  const size_t parts = (points + SEGMENT - 1) / SEGMENT;
  const size_t each = points / parts;
  double wow = 0, flutter = 0, noise = 0;
  for (size_t p = 0; p < parts; ++p) {
    const Bands b = bands_of(w, w.speed.data() + p * each, each, track_rate);
    wow += b.wow / static_cast<double>(parts);
    flutter += b.flutter / static_cast<double>(parts);
    noise += b.noise / static_cast<double>(parts);
  }
  const double top = track_rate / 2;
  if (top > NOISE_LOW) {
    const double per = noise / noise_shape(NOISE_LOW, top, track_rate);
    wow -= per * noise_shape(WOW_LOW, WOW_HIGH, track_rate);
    flutter -= per * noise_shape(WOW_HIGH, FLUTTER_HIGH, track_rate);
  }
  out.wow_square = std::max(0.0, wow) * out.seconds;
  out.flutter_square = std::max(0.0, flutter) * out.seconds;
}

}  // namespace

void watch_start(Watch& w) {
  w.next = 0;
  w.kept = 0;
  w.noise_for = -1;
  w.noise = -1;
  w.last_noise = -1;
  w.last_end = 0;
  w.held_count = 0;
}

TAPETONE_WIDE ChunkFigures chunk_figures(const float* samples, int stride, int count, double at) {
  // Sums of the samples less the first, which keeps a steady level exact; on
  // eight lanes at once where the samples lie side by side.
  constexpr int LANES = 8;
  typedef float Lanes __attribute__((vector_size(4 * LANES)));
  typedef int32_t Counts __attribute__((vector_size(4 * LANES)));
  const float first = count > 0 ? samples[0] : 0;
  const Lanes base = first - Lanes{};
  const Lanes scale = FULL_SCALE - Lanes{};
  Lanes sum = {}, square = sum, high = base, low = base;
  Counts at_scale = {};
  int k = 0;
  if (stride == 1) {
    for (; k + LANES <= count; k += LANES) {
      Lanes x;
      std::memcpy(&x, samples + k, sizeof x);
      const Lanes d = x - base;
      sum += d;
      square += d * d;
      high = high > x ? high : x;
      low = low < x ? low : x;
      // (A comparison gives -1 in each lane where it holds.)
      at_scale -= (x >= scale) | (x <= -scale);
    }
  }
  float s = 0, q = 0, top = first, bottom = first;
  int full = 0;
  for (int j = 0; j < LANES; ++j) {
    s += sum[j];
    q += square[j];
    top = std::max(top, high[j]);
    bottom = std::min(bottom, low[j]);
    full += at_scale[j];
  }
  for (; k < count; ++k) {
    const float x = samples[static_cast<int64_t>(k) * stride];
    const float d = x - first;
    s += d;
    q += d * d;
    top = std::max(top, x);
    bottom = std::min(bottom, x);
    full += std::fabs(x) >= FULL_SCALE ? 1 : 0;
  }
  const float peak = std::max(top, -bottom);
  const float n = static_cast<float>(std::max(1, count));
  ChunkFigures c;
  c.at = at;
  c.count = count;
  c.first = first;
  c.mean = s / n;
  c.square = q / n;
  c.peak = peak;
  c.clipped = static_cast<float>(full) / n;
  return c;
}

void watch_take(Watch& w, const ChunkFigures& chunk, double at) {
  w.chunks[w.next] = chunk;
  w.chunks[w.next].at = at;
  w.next = (w.next + 1) % WATCH_CHUNKS;
  w.kept = std::min(w.kept + 1, WATCH_CHUNKS);
}

void watch_chunk(Watch& w, const float* samples, int stride, int count, double at) {
  auto frame = static_cast<int64_t>(at);
  while (count > 0) {
    const int into = static_cast<int>(frame % CHUNK);
    const int take = std::min(count, CHUNK - into);
    if (take == CHUNK && stride == 1) {
      watch_take(w, chunk_figures(samples, 1, CHUNK, static_cast<double>(frame)),
                 static_cast<double>(frame));
    } else {
      // Measured only once the chunk is whole, from its samples side by side
      // (the sums come out the same to the last bit however they came).
      for (int k = 0; k < take; ++k) w.held[w.held_count + k] = samples[int64_t{k} * stride];
      w.held_count += take;
      if (into + take == CHUNK) {
        const auto from = static_cast<double>(frame - into);
        watch_take(w, chunk_figures(w.held, 1, CHUNK, from), from);
        w.held_count = 0;
      }
    }
    samples += int64_t{take} * stride;
    count -= take;
    frame += take;
  }
}

bool watch_whole(const Watch& w, int count, double at) {
  return count == CHUNK && w.held_count == 0 && static_cast<int64_t>(at) % CHUNK == 0;
}

void watch_end(Watch& w, double at) {
  if (w.held_count == 0) return;
  const double from = at - w.held_count;
  watch_take(w, chunk_figures(w.held, 1, w.held_count, from), from);
  w.held_count = 0;
}

void watch_leader(Watch& w, const Reader& r, double rate) {
  if (r.state == ReaderState::hunt) return;
  const double leader = r.state == ReaderState::leader ? r.leader.at : r.heard->leader_at;
  if (leader != w.noise_for) take_noise(w, r, leader, rate);
}

BlockChannel watch_block(Watch& w, const Reader& r, double rate) {
  const HeardBlock& h = *r.heard;
  BlockChannel out;
  if (w.noise_for != h.leader_at) take_noise(w, r, h.leader_at, rate);
  out.noise = w.noise;
  out.inverted = r.inverted;
  cycle_track(w, r, rate, out);
  // The chunks wholly inside the block.
  float peaks[WATCH_CHUNKS];
  int count = 0;
  Power block;
  double full = 0;
  for (int k = 0; k < w.kept; ++k) {
    const ChunkFigures& c = chunk_back(w, k);
    if (c.at < h.start_at) break;
    if (c.at + c.count > h.end_at) continue;
    peaks[count++] = c.peak;
    block.add(c);
    full += static_cast<double>(c.clipped) * c.count;
  }
  if (count > 0) {
    std::nth_element(peaks, peaks + count / 2, peaks + count);
    out.peak = peaks[count / 2];
    out.power = block.variance();
    out.clipped = full / block.frames;
  }
  w.last_end = h.end_at;
  return out;
}

bool watch_recent(const Watch& w, double rate, Recent& recent) {
  recent = Recent{};
  if (w.kept == 0) return false;
  const ChunkFigures& newest = chunk_back(w, 0);
  const double from = newest.at + newest.count - LIVE_SPAN * rate;
  Power power;
  double full = 0;
  for (int k = 0; k < w.kept; ++k) {
    const ChunkFigures& c = chunk_back(w, k);
    if (c.at < from && power.frames > 0) break;
    recent.peak = std::max(recent.peak, c.peak);
    power.add(c);
    full += static_cast<double>(c.clipped) * c.count;
  }
  recent.power = power.variance();
  recent.clipped = full / power.frames;
  return true;
}

}  // namespace tapetone::decode
