// The ear built here (four values at a time with SSE2) hears as the ear built
// without SSE2 (the page's) does, bit for bit: every crossing, its time, peak,
// settling and fading, at every step size, however the samples are cut into
// chunks, also where samples are out of range, infinite or NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "decode/core/ear.h"
#include "ear_trace.h"
#include "recording.h"

namespace tapetone::test {
namespace {

std::string trace(const std::vector<float>& samples, int rate, const std::vector<int>& sizes) {
  namespace d = decode;
  return ear_trace(d::ear_start, d::ear_hear, d::ear_flush, d::ear_settled, d::CHUNK, samples, rate,
                   sizes);
}

// The first byte at which `a` and `b` differ, or their common length.
size_t first_difference(const std::string& a, const std::string& b) {
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  return k;
}

TEST(Ear, WithAndWithoutSse2AlikeBitForBit) {
  TempDir dir;
  const Bytes image = make_image("EARS", 0x0801, 200, Bytes(200, 0x5A));
  const std::string wav = tapetone_wav(dir, "ears", image);
  // Noise over the whole band, so that crossings come between the blocks too.
  write_sound(dir / "noisy.wav", add_noise(read_sound(wav), 10, 7));
  // Too loud: samples past full scale, which the step sums clip, and a few that
  // are infinite or NaN.
  Sound loud = read_sound(dir / "noisy.wav");
  for (float& s : loud.samples) s *= 3;
  for (size_t k = 1000; k < loud.samples.size(); k += 7919)
    loud.samples[k] = k % 3 == 0   ? std::numeric_limits<float>::quiet_NaN()
                      : k % 3 == 1 ? std::numeric_limits<float>::infinity()
                                   : -std::numeric_limits<float>::infinity();
  // Steps of 1, 2, 3, 4, 5, 6 and 12 samples.
  const struct {
    std::string what;
    Sound sound;
  } rows[] = {
      {"44,100 Hz", read_sound(dir / "noisy.wav")},
      {"past full scale, infinite and NaN", loud},
      {"11,025 Hz",
       [&] {
         sox({dir / "noisy.wav", "-r", "11025", dir / "r1.wav"});
         return read_sound(dir / "r1.wav");
       }()},
      {"48,000 Hz",
       [&] {
         sox({dir / "noisy.wav", "-r", "48000", dir / "r3.wav"});
         return read_sound(dir / "r3.wav");
       }()},
      {"64,000 Hz",
       [&] {
         sox({dir / "noisy.wav", "-r", "64000", dir / "r4.wav"});
         return read_sound(dir / "r4.wav");
       }()},
      {"88,200 Hz",
       [&] {
         sox({dir / "noisy.wav", "-r", "88200", dir / "r5.wav"});
         return read_sound(dir / "r5.wav");
       }()},
      {"96,000 Hz",
       [&] {
         sox({dir / "noisy.wav", "-r", "96000", dir / "r6.wav"});
         return read_sound(dir / "r6.wav");
       }()},
      {"192,000 Hz",
       [&] {
         sox({dir / "noisy.wav", "-r", "192000", dir / "r12.wav"});
         return read_sound(dir / "r12.wav");
       }()},
  };
  const std::vector<int> whole = {decode::CHUNK};
  const std::vector<int> cut = {1, 3, 1023, 7, decode::CHUNK, 500, 2, 999};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.sound.channels, 1);
    for (const std::vector<int>* sizes : {&whole, &cut}) {
      const std::string here = trace(row.sound.samples, row.sound.rate, *sizes);
      const std::string plain = ear_trace_scalar(row.sound.samples, row.sound.rate, *sizes);
      // At least a crossing for each of the payload's bits.
      EXPECT_GT(here.size(), 200u * 8 * 2 * 21);
      EXPECT_EQ(here.size(), plain.size());
      EXPECT_TRUE(here == plain) << "first difference at byte " << first_difference(here, plain)
                                 << " of " << here.size();
    }
  }
}

// A crossing's fade is the time since its half last stood at half its peak:
// on a steady sine, whatever the band-pass does to its level, a twelfth of the
// period (the sine is at half its peak 30 degrees before it crosses), and up
// to one step more, as the filtered signal is looked at every step-th sample:
// half a step on average over a sine out of step with them.
// The reader's judge of a flat stretch counts on that measure.
TEST(Ear, ACrossingFadesFromHalfItsPeak) {
  const struct {
    int rate;
    double hertz;
  } rows[] = {{44100, 1013}, {44100, 2017}, {11025, 1013}, {48000, 1301}, {96000, 1013}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, a sine at " + std::to_string(row.hertz) + " Hz");
    const double pi = std::acos(-1.0);
    std::vector<float> samples(size_t(row.rate));
    for (size_t k = 0; k < samples.size(); ++k)
      samples[k] = float(0.5 * std::sin(2 * pi * row.hertz * double(k) / row.rate));
    decode::Ear ear;
    decode::ear_start(ear, row.rate);
    std::vector<decode::Crossing> found(decode::CHUNK);
    double sum = 0;
    int count = 0;
    for (size_t at = 0; at + decode::CHUNK <= samples.size(); at += decode::CHUNK) {
      const int n = decode::ear_hear(ear, samples.data() + at, decode::CHUNK, found.data());
      for (int k = 0; k < n; ++k) {
        // Away from the start, where the filter settles.
        if (found[size_t(k)].time < 0.2 * row.rate) continue;
        sum += found[size_t(k)].fade;
        ++count;
      }
    }
    ASSERT_GT(count, 100);
    const double period = row.rate / row.hertz;
    // The step is as many samples as the rate holds LOOK_RATE (at least one).
    const double step = std::max(1, row.rate / decode::LOOK_RATE);
    EXPECT_NEAR(sum / count, period / 12 + step / 2, 0.15 * step);
  }
}

}  // namespace
}  // namespace tapetone::test
