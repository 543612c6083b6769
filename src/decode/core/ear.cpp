#include "decode/core/ear.h"

#include <algorithm>
#include <bit>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Readable values past the last filtered one, for loads of four at a time.
constexpr int PAD = 4;

// The largest magnitude of y[from] to y[to - 1], at least `start` (0 or more).
// The filtered values are never NaN, so the order they are taken in does not
// matter; up to three values past y[to - 1] must be readable.
inline float peak_of(const float* y, int from, int to, float start) {
#if defined(__SSE2__)
  // Four lanes of the magnitude's bits, then four of none: from MAGNITUDE + 4 - n
  // on, the first n lanes are kept.
  alignas(16) static constexpr uint32_t MAGNITUDE[8] = {
      0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0, 0};
  const __m128 all = _mm_load_ps(reinterpret_cast<const float*>(MAGNITUDE));
  // The lanes other than the first start at 0, which no magnitude is below.
  __m128 peak = _mm_set_ss(start);
  int i = from;
  for (; i + 4 <= to; i += 4) peak = _mm_max_ps(peak, _mm_and_ps(_mm_loadu_ps(y + i), all));
  if (i < to) {
    const __m128 kept = _mm_loadu_ps(reinterpret_cast<const float*>(MAGNITUDE + 4 - (to - i)));
    peak = _mm_max_ps(peak, _mm_and_ps(_mm_loadu_ps(y + i), kept));
  }
  peak = _mm_max_ps(peak, _mm_movehl_ps(peak, peak));
  peak = _mm_max_ss(peak, _mm_shuffle_ps(peak, peak, _MM_SHUFFLE(1, 1, 1, 1)));
  return _mm_cvtss_f32(peak);
#else
  float peak = start;
  for (int i = from; i < to; ++i) peak = std::max(peak, std::fabs(y[i]));
  return peak;
#endif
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

#if defined(__SSE2__)
// fixed() of four sums of `n` samples each: the same product, the same clipping
// (maxps and minps keep the first operand only when it is greater or less, as
// the comparisons there do, so NaN counts as the lowest value here too).
inline __m128i fixed4(__m128 sum, float n) {
  const float limit = LIMIT * n;
  __m128 v = _mm_mul_ps(sum, _mm_set1_ps(SCALE));
  v = _mm_max_ps(v, _mm_set1_ps(-limit));
  v = _mm_min_ps(v, _mm_set1_ps(limit));
  return _mm_cvttps_epi32(v);
}
#endif

// Stores the sums of `whole` steps of `step` samples from `from` in `to`, as
// fixed-point integers; each step's samples are added in order.
void step_sums(const float* from, int whole, int step, int32_t* to) {
  int m = 0;
#if defined(__SSE2__)
  // Four steps at a time, each lane one step, its samples added in order.
  __m128i* out = reinterpret_cast<__m128i*>(to);
  if (step == 1) {
    for (; m + 4 <= whole; m += 4) _mm_storeu_si128(out++, fixed4(_mm_loadu_ps(from + m), 1));
  } else if (step == 2) {
    for (; m + 4 <= whole; m += 4) {
      const __m128 a = _mm_loadu_ps(from + 2 * m), b = _mm_loadu_ps(from + 2 * m + 4);
      const __m128 first = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 second = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      _mm_storeu_si128(out++, fixed4(_mm_add_ps(first, second), 2));
    }
  } else if (step == 3) {
    for (; m + 4 <= whole; m += 4) {
      // x0..x3, x4..x7, x8..x11: the steps are x0 x1 x2, x3 x4 x5, x6 x7 x8, x9 x10 x11.
      const __m128 a = _mm_loadu_ps(from + 3 * m), b = _mm_loadu_ps(from + 3 * m + 4),
                   c = _mm_loadu_ps(from + 3 * m + 8);
      const __m128 x0x3x6x7 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 0));
      const __m128 x6x7x9x10 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));
      const __m128 first = _mm_shuffle_ps(x0x3x6x7, x6x7x9x10, _MM_SHUFFLE(2, 0, 1, 0));
      const __m128 x1x1x4x4 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
      const __m128 second = _mm_shuffle_ps(x1x1x4x4, x6x7x9x10, _MM_SHUFFLE(3, 1, 2, 0));
      const __m128 x2x2x5x5 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
      const __m128 x8x11 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 0));
      const __m128 third = _mm_shuffle_ps(x2x2x5x5, x8x11, _MM_SHUFFLE(1, 0, 2, 0));
      _mm_storeu_si128(out++, fixed4(_mm_add_ps(_mm_add_ps(first, second), third), 3));
    }
  } else if (step == 4) {
    for (; m + 4 <= whole; m += 4) {
      __m128 a = _mm_loadu_ps(from + 4 * m), b = _mm_loadu_ps(from + 4 * m + 4),
             c = _mm_loadu_ps(from + 4 * m + 8), d = _mm_loadu_ps(from + 4 * m + 12);
      _MM_TRANSPOSE4_PS(a, b, c, d);
      _mm_storeu_si128(out++, fixed4(_mm_add_ps(_mm_add_ps(_mm_add_ps(a, b), c), d), 4));
    }
  }
#endif
  // The rest one at a time (and every step of more than four samples).
  if (step == 1) {
    for (; m < whole; ++m) to[m] = fixed(from[m]);
  } else if (step == 2) {
    for (; m < whole; ++m) to[m] = fixed(from[2 * m] + from[2 * m + 1], 2);
  } else if (step == 3) {
    for (; m < whole; ++m) to[m] = fixed(from[3 * m] + from[3 * m + 1] + from[3 * m + 2], 3);
  } else if (step == 4) {
    for (; m < whole; ++m)
      to[m] = fixed(from[4 * m] + from[4 * m + 1] + from[4 * m + 2] + from[4 * m + 3], 4);
  } else {
    for (; m < whole; ++m) {
      float sum = 0;
      for (int t = 0; t < step; ++t) sum += from[m * step + t];
      to[m] = fixed(sum, step);
    }
  }
}

// Stores the running totals of `count` sums, from `total` on, in `to`, and
// gives the last one. Unsigned sums wrap, in any order alike.
uint32_t prefix_sums(const int32_t* sums, int count, uint32_t total, uint32_t* to) {
  int m = 0;
#if defined(__SSE2__)
  __m128i carry = _mm_set1_epi32(static_cast<int32_t>(total));
  for (; m + 4 <= count; m += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + m));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi32(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + m), v);
    carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
  }
  if (m > 0) total = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
#endif
  for (; m < count; ++m) {
    total += static_cast<uint32_t>(sums[m]);
    to[m] = total;
  }
  return total;
}

// Finds the crossings in `count` filtered values `y` (TAIL values before them
// readable, PAD zeros after them), the first of which stands for the time
// `base`, one step apart. The signal's level is the mean magnitude, which a few
// spikes hardly move (every other value is enough for that): `sums` are those
// of y[0], y[4], y[8] ... and of y[2], y[6], y[10] ..., each added in order,
// over the values of whole fours.
int find_crossings(Ear& ear, const float* y, int count, double base, Crossing* out,
                   const float sums[2]) {
  const float level = (sums[0] + sums[1]) / static_cast<float>(std::max(1, count / 2));
  const float h = HYSTERESIS * std::max({level, 0.5f * ear.level, FLOOR});
  if (count >= 4) ear.level = level;
  int found = 0;
  bool high = ear.high;
  // Kept here while the crossings are found: stores through `out` could
  // otherwise reach the ear's own values, which would be read again each time.
  const double step = ear.step;
  float open = ear.peak;  // the peak of the half cycle not yet closed, before y[0]
  int half_from = 0;      // the first value of the half cycle not yet closed
  for (int m = 0;;) {
    // Forward to the value that swings past the hysteresis on the other side.
#if defined(__SSE2__)
    // Four values at a time; the zeros past the last value swing past neither side.
    const __m128 past = _mm_set1_ps(high ? -h : h);
    for (;; m += 4) {
      if (m >= count) {
        m = count;
        break;
      }
      const __m128 v = _mm_loadu_ps(y + m);
      const int swung = _mm_movemask_ps(high ? _mm_cmplt_ps(v, past) : _mm_cmpgt_ps(v, past));
      if (swung != 0) {
        m += std::countr_zero(static_cast<unsigned>(swung));
        break;
      }
    }
#else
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
#endif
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
    out[found].time = base + (j + fraction) * step;
    out[found].falling = high;
    const float peak = peak_of(y, half_from, j + 1, open);
    out[found].peak = peak;
    // Back from the crossing to the last value at half the peak, as far as
    // the values kept from the chunk before reach.
    int k = j;
    while (k > 1 - TAIL && std::fabs(y[k]) < 0.5f * peak) --k;
    out[found].fade = static_cast<float>((j + fraction - k) * step);
    // Timed from the crossing itself, not from the value before it: at 11,025
    // Hz a whole step is half a short half cycle.
    out[found].settle = static_cast<float>((m - j - fraction) * step);
    open = 0;
    half_from = std::max(half_from, j + 1);
    ++found;
    high = !high;
    ++m;
  }
  ear.high = high;
  ear.peak = peak_of(y, half_from, count, open);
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
  step_sums(samples + used, whole, step, sums + steps);
  steps += whole;
  used += whole * step;
  for (; used < count; ++used) {
    ear.part[ear.pending++] = samples[used];
    ear.partial += fixed(samples[used]);
  }

  // Unsigned prefix sums wrap; the difference over a window is still exact.
  uint32_t prefix[CHUNK + MAX_STEPS + 2];
  std::copy_n(ear.history, span + 1, prefix);
  prefix_sums(sums, steps, prefix[span], prefix + span + 1);
  // The long average is a moving average of a moving average: the second from
  // the running totals of the first, kept as 64-bit integers.
  const int t = ear.triangle;
  int64_t running[CHUNK + MAX_STEPS];
  float wides[CHUNK + 1];
  std::copy_n(ear.running, t, running);
  for (int k = 0; k < steps; ++k) {
    const int j = span + 1 + k;
    running[t + k] = running[t + k - 1] + static_cast<int32_t>(prefix[j] - prefix[j - t]);
    wides[k] = static_cast<float>(running[t + k] - running[k]);
  }
  std::copy_n(running + steps, t, ear.running);
  const float short_gain = 1.0f / (SCALE * static_cast<float>(ear.short_steps * step));
  const float long_gain = 1.0f / (SCALE * static_cast<float>(t) * static_cast<float>(t * step));
  float buffer[TAIL + CHUNK + PAD];
  std::copy_n(ear.tail, TAIL, buffer);
  float* y = buffer + TAIL;
  std::fill_n(y + steps, PAD, 0.0f);
  int m = 0;
  float level_sums[2] = {0, 0};
#if defined(__SSE2__)
  // Four values at a time, and the magnitudes for the level with them: lanes 0
  // and 2 of `magnitudes` add up y[0], y[4] ... and y[2], y[6] ... in order.
  const __m128 narrow_gain = _mm_set1_ps(short_gain), wide_gain = _mm_set1_ps(long_gain);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 magnitudes = _mm_setzero_ps();
  for (; m + 4 <= steps; m += 4) {
    const uint32_t* at = prefix + span + 1 + m;
    auto load = [](const uint32_t* from) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    };
    const __m128i narrow = _mm_sub_epi32(load(at - offset), load(at - offset - ear.short_steps));
    const __m128 v = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(narrow), narrow_gain),
                                _mm_mul_ps(_mm_loadu_ps(wides + m), wide_gain));
    _mm_storeu_ps(y + m, v);
    magnitudes = _mm_add_ps(magnitudes, _mm_and_ps(v, magnitude));
  }
  level_sums[0] = _mm_cvtss_f32(magnitudes);
  level_sums[1] = _mm_cvtss_f32(_mm_movehl_ps(magnitudes, magnitudes));
#endif
  for (; m < steps; ++m) {
    const int j = span + 1 + m;
    const auto narrow =
        static_cast<int32_t>(prefix[j - offset] - prefix[j - offset - ear.short_steps]);
    y[m] = static_cast<float>(narrow) * short_gain - wides[m] * long_gain;
  }
#if !defined(__SSE2__)
  for (int k = 0; k + 3 < steps; k += 4) {
    level_sums[0] += std::fabs(y[k]);
    level_sums[1] += std::fabs(y[k + 2]);
  }
#endif
  std::copy_n(prefix + steps, span + 1, ear.history);

  // The value after the first new step stands for the middle of the long window
  // that ends with it.
  const double base =
      static_cast<double>((ear.steps + 1) * step) - (static_cast<double>(span * step) + 1) / 2;
  const int found = find_crossings(ear, y, steps, base, out, level_sums);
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
