#include "decode/ear.h"

#include <algorithm>
#include <cmath>

namespace tapetone::decode {

namespace {

// Fixed-point scale of a sample in the prefix sums: a full-scale sample is 2^19,
// so a sum over MAX_STEPS steps of MAX_STEP samples of at most twice full scale
// fits in 32 bits.
constexpr float SCALE = 524288.0f;
constexpr float LIMIT = 2 * SCALE;
// The first nulls of the short moving average, above the fastest short cycle's
// fundamental, and of each of the two moving averages whose moving average is
// the long one, below the slowest long cycle's. That triangle passes little
// of the signal's band (at most 5% from 790 Hz, the slowest long cycle, up:
// long and short cycles come out alike) and almost all below it: mains hum
// (50 or 60 Hz) falls by 32-36 dB, its third harmonic by 14-17 dB, a tape's
// rumble below 300 Hz by 6 dB or more. (A single moving average can do one
// or the other: with its null at 250 Hz, hum fell by 20-24 dB and its third
// harmonic by 6, so that hum 6 dB over the signal left nothing to hear; at
// 450 Hz, long cycles came out 15% stronger than short ones and their crossings
// moved where the two meet.)
constexpr double SHORT_NULL = 6500;
constexpr double LONG_NULL = 700;

// The share of the level a crossing must swing past: enough to ignore noise that
// rides on the signal near zero, little enough for the weaker short cycles.
constexpr float HYSTERESIS = 0.05f;
// The smallest level that counts as signal (about -120 dBFS).
constexpr float FLOOR = 1e-6f;

// The largest magnitude of y[from] to y[to - 1], at least `start`.
inline float peak_of(const float* y, int from, int to, float start) {
  float peak = start;
  for (int i = from; i < to; ++i) peak = std::max(peak, std::fabs(y[i]));
  return peak;
}

// The sum of `n` samples as a fixed-point integer; out-of-range values clip, NaN
// counts as the lowest value.
inline int32_t fixed(float sum, int n = 1) {
  const float limit = LIMIT * static_cast<float>(n);
  float v = sum * SCALE;
  v = v > -limit ? v : -limit;
  v = v < limit ? v : limit;
  return static_cast<int32_t>(v);
}

// Finds the crossings in `count` filtered values `y` (TAIL values before them
// readable), the first of which stands for the time `base`, one step apart.
int find_crossings(Ear& ear, const float* y, int count, double base, Crossing* out) {
  // The signal's level: the mean magnitude, which a few spikes hardly move
  // (every other value is enough for that).
  float sums[2] = {0, 0};
  for (int m = 0; m + 3 < count; m += 4) {
    sums[0] += std::fabs(y[m]);
    sums[1] += std::fabs(y[m + 2]);
  }
  const float level = (sums[0] + sums[1]) / static_cast<float>(std::max(1, count / 2));
  const float h = HYSTERESIS * std::max({level, 0.5f * ear.level, FLOOR});
  if (count >= 4) ear.level = level;
  int found = 0;
  bool high = ear.high;
  int half_from = 0;  // the first value of the half cycle not yet closed
  for (int m = 0;;) {
    // Forward to the value that swings past the hysteresis on the other side.
    // Four values at a time while none of them does, then one by one.
    if (high) {
      while (m + 4 <= count && !((y[m] < -h) | (y[m + 1] < -h) | (y[m + 2] < -h) | (y[m + 3] < -h)))
        m += 4;
      while (m < count && y[m] >= -h) ++m;
    } else {
      while (m + 4 <= count && !((y[m] > h) | (y[m + 1] > h) | (y[m + 2] > h) | (y[m + 3] > h)))
        m += 4;
      while (m < count && y[m] <= h) ++m;
    }
    if (m == count) break;
    // Back to the last sign change before it.
    int j = m - 1;
    if (high) {
      while (j > -TAIL && y[j] < 0) --j;
    } else {
      while (j > -TAIL && y[j] >= 0) --j;
    }
    const float a = y[j];
    const float b = y[j + 1];
    const double fraction = (a < 0) != (b < 0) ? static_cast<double>(a / (a - b)) : 0.0;
    out[found].time = base + (j + fraction) * ear.step;
    out[found].falling = high;
    const float peak = peak_of(y, half_from, j + 1, ear.peak);
    out[found].peak = peak;
    // Back from the crossing to the last value at half the peak, as far as
    // the values kept from the chunk before reach.
    int k = j;
    while (k > 1 - TAIL && std::fabs(y[k]) < 0.5f * peak) --k;
    out[found].fade = static_cast<float>((j + fraction - k) * ear.step);
    // Timed from the crossing itself, not from the value before it: at 11,025
    // Hz a whole step is half a short half cycle.
    out[found].settle = static_cast<float>((m - j - fraction) * ear.step);
    ear.peak = 0;
    half_from = std::max(half_from, j + 1);
    ++found;
    high = !high;
    ++m;
  }
  ear.high = high;
  ear.peak = peak_of(y, half_from, count, ear.peak);
  return found;
}

}  // namespace

void ear_start(Ear& ear, int rate) {
  ear = Ear{};
  ear.step = std::clamp(rate / LOOK_RATE, 1, MAX_STEP);
  const double per_step = static_cast<double>(rate) / ear.step;
  ear.short_steps = std::max(1, static_cast<int>(std::lround(per_step / SHORT_NULL)));
  ear.triangle = std::clamp(static_cast<int>(std::lround(per_step / LONG_NULL)),
                            ear.short_steps / 2 + 2, MAX_STEPS / 2);
  ear.long_steps = 2 * ear.triangle - 1;
}

int ear_hear(Ear& ear, const float* samples, int count, Crossing* out) {
  const int step = ear.step;
  const int span = ear.long_steps;
  const int offset = (ear.long_steps - ear.short_steps) / 2;

  // The sums of whole steps: the step left open by the previous chunk first.
  int32_t sums[CHUNK + 1];
  int steps = 0;
  int used = 0;
  if (ear.pending > 0) {
    while (used < count && ear.pending < step) {
      ear.part[ear.pending++] = samples[used];
      ear.partial += fixed(samples[used++]);
    }
    if (ear.pending < step) {
      ear.heard += count;
      return 0;
    }
    sums[steps++] = ear.partial;
    ear.partial = 0;
    ear.pending = 0;
  }
  const int whole = (count - used) / step;
  const float* from = samples + used;
  int32_t* to = sums + steps;
  if (step == 1) {
    for (int m = 0; m < whole; ++m) to[m] = fixed(from[m]);
  } else if (step == 2) {
    for (int m = 0; m < whole; ++m) to[m] = fixed(from[2 * m] + from[2 * m + 1], 2);
  } else if (step == 3) {
    for (int m = 0; m < whole; ++m)
      to[m] = fixed(from[3 * m] + from[3 * m + 1] + from[3 * m + 2], 3);
  } else if (step == 4) {
    for (int m = 0; m < whole; ++m)
      to[m] = fixed(from[4 * m] + from[4 * m + 1] + from[4 * m + 2] + from[4 * m + 3], 4);
  } else {
    for (int m = 0; m < whole; ++m) {
      float sum = 0;
      for (int t = 0; t < step; ++t) sum += from[m * step + t];
      to[m] = fixed(sum, step);
    }
  }
  steps += whole;
  used += whole * step;
  for (; used < count; ++used) {
    ear.part[ear.pending++] = samples[used];
    ear.partial += fixed(samples[used]);
  }

  // Unsigned prefix sums wrap; the difference over a window is still exact.
  uint32_t prefix[CHUNK + MAX_STEPS + 2];
  std::copy_n(ear.history, span + 1, prefix);
  uint32_t total = prefix[span];
  for (int m = 0; m < steps; ++m) {
    total += static_cast<uint32_t>(sums[m]);
    prefix[span + 1 + m] = total;
  }
  // The long average is a moving average of a moving average: the second from
  // the running sums of the first, kept as 64-bit integers.
  const int t = ear.triangle;
  int64_t running[CHUNK + MAX_STEPS];
  std::copy_n(ear.running, t, running);
  const float short_gain = 1.0f / (SCALE * static_cast<float>(ear.short_steps * step));
  const float long_gain = 1.0f / (SCALE * static_cast<float>(t) * static_cast<float>(t * step));
  float buffer[TAIL + CHUNK];
  std::copy_n(ear.tail, TAIL, buffer);
  float* y = buffer + TAIL;
  for (int m = 0; m < steps; ++m) {
    const int j = span + 1 + m;
    const auto first = static_cast<int32_t>(prefix[j] - prefix[j - t]);
    running[t + m] = running[t + m - 1] + first;
    const int64_t wide = running[t + m] - running[m];
    const auto narrow =
        static_cast<int32_t>(prefix[j - offset] - prefix[j - offset - ear.short_steps]);
    y[m] = static_cast<float>(narrow) * short_gain - static_cast<float>(wide) * long_gain;
  }
  std::copy_n(prefix + steps, span + 1, ear.history);
  std::copy_n(running + steps, t, ear.running);

  // The value after the first new step stands for the middle of the long window
  // that ends with it.
  const double base =
      static_cast<double>((ear.steps + 1) * step) - (static_cast<double>(span * step) + 1) / 2;
  const int found = find_crossings(ear, y, steps, base, out);
  std::copy_n(buffer + steps, TAIL, ear.tail);
  ear.steps += steps;
  ear.heard += count;
  return found;
}

double ear_settled(const Ear& ear) {
  // The next value found past the hysteresis is traced back at most TAIL
  // values, from the first value of the next chunk on.
  const double next_base = static_cast<double>((ear.steps + 1) * ear.step) -
                           (static_cast<double>(ear.long_steps * ear.step) + 1) / 2;
  return next_base - static_cast<double>((TAIL + 1) * ear.step);
}

int ear_flush(Ear& ear, Crossing* out) {
  const double end = static_cast<double>(ear.heard);
  // The last samples, newest first: those of the open step as they were, then
  // each whole step's mean as it comes back from the prefix sums.
  float mirror[CHUNK];
  int count = 0;
  for (int k = ear.pending - 1; k >= 0; --k) mirror[count++] = ear.part[k];
  for (int k = 0; k < ear.long_steps && count + ear.step <= CHUNK; ++k) {
    const auto sum =
        static_cast<int32_t>(ear.history[ear.long_steps - k] - ear.history[ear.long_steps - k - 1]);
    const float mean = static_cast<float>(sum) / (SCALE * static_cast<float>(ear.step));
    for (int t = 0; t < ear.step; ++t) mirror[count++] = mean;
  }
  const int found = ear_hear(ear, mirror, count, out);
  int kept = 0;
  while (kept < found && out[kept].time < end) ++kept;
  ear.open_peak = kept < found ? out[kept].peak : ear.peak;
  return kept;
}

}  // namespace tapetone::decode
