#include "decode/ear.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace tapetone::decode {

namespace {

// Fixed-point scale of a sample in the prefix sums: a full-scale sample is 2^20,
// so a sum over MAX_SPAN samples of at most twice full scale fits in 32 bits.
constexpr float SCALE = 1048576.0f;
constexpr int RECENT = MAX_SPAN + 2;
constexpr int TAIL = 64;
// The first nulls of the two moving averages, in Hz.
constexpr double SHORT_NULL = 6500;
constexpr double LONG_NULL = 250;
constexpr float LIMIT = 2 * SCALE;

// The share of the level a crossing must swing past: enough to ignore noise that
// rides on the signal near zero, little enough for the weaker short cycles.
constexpr float HYSTERESIS = 0.15f;
// The smallest level that counts as signal (about -120 dBFS).
constexpr float FLOOR = 1e-6f;

// Samples by which the filter's output lags its input.
double ear_delay(const Ear& ear) {
  return (ear.long_span - 1) / 2.0;
}

// A sample as a fixed-point integer; out-of-range values clip, NaN counts as zero.
inline int32_t fixed(float x) {
  float v = x * SCALE;
  v = v > LIMIT ? LIMIT : v;
  v = v < -LIMIT ? -LIMIT : v;
  v = v == v ? v : 0.0f;
  return static_cast<int32_t>(v);
}

}  // namespace

void ear_start(Ear& ear, int rate) {
  ear = Ear{};
  // Short average: first null near 6.5 kHz, above the fastest short cycle's
  // fundamental. Long average: first null near 1 kHz, below the slowest long
  // cycle's; subtracting it takes DC and low frequencies away.
  ear.short_span = std::max(2, static_cast<int>(std::lround(rate / SHORT_NULL)));
  ear.long_span = std::max(ear.short_span + 2, static_cast<int>(std::lround(rate / LONG_NULL)));
  if ((ear.long_span - ear.short_span) % 2 != 0) ++ear.long_span;
  ear.long_span = std::min(ear.long_span, MAX_SPAN - ((MAX_SPAN - ear.short_span) % 2));
  std::fill(std::begin(ear.history), std::end(ear.history), 0u);
}

int ear_flush(Ear& ear, Crossing* out) {
  const double end = static_cast<double>(ear.heard);
  const int count = ear.long_span + 2;
  float mirror[RECENT];
  std::reverse_copy(ear.recent + RECENT - count, ear.recent + RECENT, mirror);
  const int found = ear_hear(ear, mirror, count, out);
  int kept = 0;
  while (kept < found && out[kept].time < end) ++kept;
  return kept;
}

double ear_now(const Ear& ear) {
  return static_cast<double>(ear.heard) - ear_delay(ear);
}

int ear_hear(Ear& ear, const float* samples, int count, Crossing* out) {
  const int span = ear.long_span;
  const int offset = (ear.long_span - ear.short_span) / 2;
  uint32_t* prefix = ear.prefix;
  int32_t q[CHUNK];
  for (int i = 0; i < count; ++i) q[i] = fixed(samples[i]);
  std::copy_n(ear.history, span + 1, prefix);
  // Unsigned prefix sums wrap; the difference over a window is still exact.
  uint32_t sum = prefix[span];
  for (int i = 0; i < count; ++i) {
    sum += static_cast<uint32_t>(q[i]);
    prefix[span + 1 + i] = sum;
  }
  const float short_gain = 1.0f / (SCALE * static_cast<float>(ear.short_span));
  const float long_gain = 1.0f / (SCALE * static_cast<float>(span));
  // The filtered samples follow the tail of the previous chunk's.
  float buffer[TAIL + CHUNK];
  std::copy_n(ear.tail, TAIL, buffer);
  float* y = buffer + TAIL;
  for (int i = 0; i < count; ++i) {
    const int j = span + 1 + i;
    const auto wide = static_cast<int32_t>(prefix[j] - prefix[j - span]);
    const auto narrow =
        static_cast<int32_t>(prefix[j - offset] - prefix[j - offset - ear.short_span]);
    y[i] = static_cast<float>(narrow) * short_gain - static_cast<float>(wide) * long_gain;
  }
  std::copy_n(prefix + count, span + 1, ear.history);
  // The signal's level: the mean magnitude, which a few spikes hardly move
  // (every other sample is enough for that).
  float sums[2] = {0, 0};
  for (int i = 0; i + 3 < count; i += 4) {
    sums[0] += std::fabs(y[i]);
    sums[1] += std::fabs(y[i + 2]);
  }
  const float level = (sums[0] + sums[1]) / static_cast<float>(std::max(1, count / 2));

  const float h = HYSTERESIS * std::max({level, 0.5f * ear.level, FLOOR});
  ear.level = level;
  const double base = static_cast<double>(ear.heard) - ear_delay(ear);
  int found = 0;
  bool high = ear.high;
  for (int i = 0;;) {
    // Forward to the sample that swings past the hysteresis on the other side.
    if (high) {
      while (i < count && y[i] >= -h) ++i;
    } else {
      while (i < count && y[i] <= h) ++i;
    }
    if (i == count) break;
    // Back to the last sign change before it.
    int j = i - 1;
    if (high) {
      while (j > -TAIL && y[j] < 0) --j;
    } else {
      while (j > -TAIL && y[j] >= 0) --j;
    }
    const float a = y[j];
    const float b = y[j + 1];
    const double fraction = (a < 0) != (b < 0) ? static_cast<double>(a / (a - b)) : 0.0;
    out[found].time = base + j + fraction;
    out[found].falling = high;
    ++found;
    high = !high;
    ++i;
  }
  ear.high = high;
  std::copy_n(buffer + count, TAIL, ear.tail);
  ear.heard += count;
  const int keep = std::min(count, RECENT);
  std::copy(ear.recent + keep, ear.recent + RECENT, ear.recent);
  std::copy(samples + count - keep, samples + count, ear.recent + RECENT - keep);
  return found;
}

}  // namespace tapetone::decode
