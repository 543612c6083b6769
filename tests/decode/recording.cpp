/*
 * Builds the sounds, files and processes that the decoder's tests run on. Sounds travel as float
 * samples in memory: they are read from or written to disk through libsndfile, and joined, bent or
 * made noisy in between, each step returning a new Sound. A second path works on 8-bit levels laid
 * out cycle by cycle and reaches the same writer through a conversion to floats. Failures to open
 * a file, and failed runs of tapetone or sox, throw, while runs of the decoder and of bash hand
 * their status back for the test to judge.
 */
#include "recording.h"

#include <sndfile.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "signal/tape_format.h"

namespace tapetone::test {

Bytes pseudo_random(size_t size, unsigned seed) {
  Bytes b(size);
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Bits 16 to 23 are taken
  // because the low bits of such a generator repeat after short periods.
  for (size_t k = 0; k < size; ++k) b[k] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return b;
}

Bytes heard_image(const Bytes& image) {
  // Reads past the end give 0, so an image shorter than its header's length is padded with zeros.
  auto at = [&](size_t k) -> uint8_t { return k < image.size() ? image[k] : 0; };
  // Low byte first: 0x2C then 0x01 gives 300. Payload bytes beyond this length are dropped.
  const int length = at(HEADER_LENGTH_AT) | at(HEADER_LENGTH_AT + 1) << 8;
  Bytes heard(IMAGE_PAYLOAD_AT + size_t(length), 0);
  for (int k = 0; k < SYNC_COUNT; ++k) heard[k] = SYNC;
  heard[HEADER_TYPE_AT] = BLOCK_TYPE;
  for (int k = HEADER_NAME_AT; k < HEADER_NAME_AT + NAME_SIZE; ++k) heard[k] = at(k);
  for (int k = HEADER_START_AT; k < HEADER_FILL_AT; ++k) heard[k] = at(k);
  for (int k = HEADER_FILL_AT; k < HEADER_BLOCK_SIZE; ++k) heard[k] = FILL;
  for (int k = 0; k < length; ++k) heard[IMAGE_PAYLOAD_AT + k] = at(IMAGE_PAYLOAD_AT + k);
  return heard;
}

std::string tapetone_wav(const TempDir& dir, const std::string& name, const Bytes& image) {
  write_file(dir / (name + ".bin"), image);
  const RunResult r = run_tapetone({dir / (name + ".bin")});
  if (r.status != 0) throw std::runtime_error("tapetone failed: " + r.err);
  return dir / (name + ".wav");
}

Sound read_sound(const std::string& path) {
  // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw std::runtime_error("cannot read " + path);
  Sound s;
  s.rate = info.samplerate;
  s.channels = info.channels;
  s.samples.resize(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(f, s.samples.data(), info.frames);
  sf_close(f);
  return s;
}

void write_sound(const std::string& path, const Sound& sound, bool pcm16) {
  SF_INFO info{};
  info.samplerate = sound.rate;
  info.channels = sound.channels;
  info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error("cannot write " + path);
  // The call counts frames, not samples, so interleaved stereo passes half its sample count.
  sf_writef_float(f, sound.samples.data(), sf_count_t(sound.samples.size() / sound.channels));
  sf_close(f);
}

Sound silence(int rate, double seconds) {
  Sound s;
  s.rate = rate;
  s.samples.assign(size_t(seconds * rate), 0.0f);
  return s;
}

Sound join(const std::vector<Sound>& parts) {
  Sound s;
  // An empty list throws here. Only the first part's rate is kept, and the result is marked mono.
  s.rate = parts.at(0).rate;
  for (const Sound& p : parts)
    s.samples.insert(s.samples.end(), p.samples.begin(), p.samples.end());
  return s;
}

Sound wow(const Sound& sound, double depth, double hertz) {
  Sound out;
  out.rate = sound.rate;
  const double pi = std::acos(-1.0);
  const double n = double(sound.samples.size());
  // `place` is the fractional position in the source, `t` the time in the output. Stopping while
  // `place + 1 < n` keeps sample `k + 1` in range.
  for (double t = 0, place = 0; place + 1 < n; t += 1.0 / sound.rate) {
    const size_t k = size_t(place);
    const double f = place - double(k);
    // Linear interpolation: at place 2.25 the output is 0.75 of sample 2 plus 0.25 of sample 3.
    out.samples.push_back(float((1 - f) * sound.samples[k] + f * sound.samples[k + 1]));
    place += 1 + depth * std::sin(2 * pi * hertz * t);
  }
  return out;
}

Sound add_noise(const Sound& sound, double snr_db, unsigned seed) {
  // The mean is taken out so that a constant offset does not count as signal power. Exact zeros
  // are left out as silence, though they receive noise too.
  double mean = 0;
  size_t loud = 0;
  for (float v : sound.samples)
    if (v != 0) mean += v, ++loud;
  mean /= double(std::max<size_t>(loud, 1));
  double power = 0;
  for (float v : sound.samples)
    if (v != 0) power += (v - mean) * (v - mean);
  power /= double(std::max<size_t>(loud, 1));
  // At 6 dB the power ratio is about 3.98, so sigma is about half the signal's RMS deviation.
  const double sigma = std::sqrt(power / std::pow(10.0, snr_db / 10));
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  Sound out = sound;
  for (float& v : out.samples) v = float(v + noise(random));
  return out;
}

Sound white_noise(size_t count, double sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  Sound s;
  for (size_t k = 0; k < count; ++k) s.samples.push_back(float(noise(random)));
  return s;
}

void sox(const std::vector<std::string>& args) {
  const RunResult r = run_program("/usr/bin/sox", args);
  if (r.status != 0) throw std::runtime_error("sox failed: " + r.err);
}

RunResult decode(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(TAPETONE_DECODE_EXE, args, options);
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

RunResult bash(const std::string& script, const RunOptions& options) {
  return run_program("/bin/bash", {"-c", script}, options);
}

namespace {

void cycle(Bytes& levels, int half) {
  levels.insert(levels.end(), size_t(half), LOW);
  levels.insert(levels.end(), size_t(half), HIGH);
}

// The one short cycle after the long ones marks where the leader ends and the bytes begin.
void leader(Bytes& levels) {
  for (int k = 0; k < LEADER_CYCLES; ++k) cycle(levels, LONG_HALF);
  cycle(levels, SHORT_HALF);
}

}  // namespace

// Bits go out lowest first, a long cycle for 1 and a short one for 0: 0x05 starts long, short,
// long, short. `n` runs over the data block's cycles from its first count byte, leaving out the
// leader, so the default of -1 matches none.
Bytes tape_levels(const Bytes& header, const Bytes& data, int odd_cycle) {
  Bytes levels;
  leader(levels);
  for (uint8_t b : header)
    for (int bit = 0; bit < BITS_PER_BYTE; ++bit)
      cycle(levels, b >> bit & 1 ? LONG_HALF : SHORT_HALF);
  levels.insert(levels.end(), size_t(GAP_RUNS) * GAP_RUN, LOW);
  leader(levels);
  int n = 0;
  for (uint8_t b : data)
    for (int bit = 0; bit < BITS_PER_BYTE; ++bit, ++n)
      cycle(levels, n == odd_cycle ? (LONG_HALF + SHORT_HALF) / 2
                                   : (b >> bit & 1 ? LONG_HALF : SHORT_HALF));
  return levels;
}

void write_levels(const std::string& path, const Bytes& levels) {
  Sound s;
  // Level 128 is the zero line: 0 becomes -1.0 and 240 becomes 0.875.
  for (uint8_t v : levels) s.samples.push_back((float(v) - 128.0f) / 128.0f);
  write_sound(path, s, true);
}

}  // namespace tapetone::test
