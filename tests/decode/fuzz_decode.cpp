// libFuzzer target: raw sample bytes through the decoder's core. The first byte
// picks the rate, the channels and the channel choice; the second whether the
// rest are 16-bit integer or 32-bit float samples (NaN and infinity included),
// and whether a leader goes before them, so that they reach the block reader.
// Every program handed on must be a well-formed image. With the third bit of
// the second byte, the rest is damage instead: a tape of one program laid out
// as the encoder lays it, each 4 bytes (place, kind, size) changing its samples;
// then every program is ok and exact, or its wrong bytes lie in named ranges.
// A fault that leaves a clean cycle of the other bit is no damage any reading
// can see: faults lie 128 samples apart at least (several in one cycle can
// squeeze it to the other bit's length), and only a dip is laid where it may
// reach a block's last cycle (that bit is read from its cycle's first half).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/core/decoder.h"
#include "signal/tape_format.h"
#include "verdict.h"

namespace {

using namespace tapetone;
constexpr int RATES[] = {11025, 16000, 22050, 44100, 48000, 96000, 192000, 8000 * 5};

// The image heard clean, and the samples of its tape (a short leader each).
struct Tape {
  std::vector<uint8_t> image;
  std::vector<float> samples;
  size_t block_ends[2] = {};  // where the header and the data block end
};

void cycles(std::vector<float>& s, int half) {
  s.insert(s.end(), static_cast<size_t>(half), -0.9f);
  s.insert(s.end(), static_cast<size_t>(half), 0.9f);
}

void bytes_of(std::vector<float>& s, const uint8_t* b, int n) {
  for (int k = 0; k < n; ++k)
    for (int bit = 0; bit < BITS_PER_BYTE; ++bit)
      cycles(s, b[k] >> bit & 1 ? LONG_HALF : SHORT_HALF);
}

void leader(std::vector<float>& s) {
  for (int k = 0; k < 1400; ++k) cycles(s, LONG_HALF);
  cycles(s, SHORT_HALF);
}

Tape make_tape() {
  Tape t;
  const int length = 40;
  t.image.assign(IMAGE_PAYLOAD_AT + length, 0);
  std::copy(LEAD_IN, LEAD_IN + HEADER_NAME_AT, t.image.begin());
  for (int k = 0; k < NAME_SIZE; ++k) t.image[HEADER_NAME_AT + k] = static_cast<uint8_t>('A' + k);
  t.image[HEADER_START_AT + 1] = 0x80;
  t.image[HEADER_LENGTH_AT] = length;
  for (int k = HEADER_FILL_AT; k < HEADER_BLOCK_SIZE; ++k) t.image[k] = FILL;
  for (int k = 0; k < length; ++k) t.image[IMAGE_PAYLOAD_AT + k] = static_cast<uint8_t>(k * 37 + 5);
  leader(t.samples);
  bytes_of(t.samples, t.image.data(), HEADER_BLOCK_SIZE);
  t.block_ends[0] = t.samples.size();
  t.samples.insert(t.samples.end(), GAP_RUNS * GAP_RUN, -0.9f);
  leader(t.samples);
  const uint8_t count[] = {COUNTLOW(length), COUNTHIGH(length)};
  bytes_of(t.samples, count, COUNT_BYTES);
  bytes_of(t.samples, t.image.data() + IMAGE_PAYLOAD_AT, length);
  t.block_ends[1] = t.samples.size();
  t.samples.insert(t.samples.end(), 4000, 0.0f);
  return t;
}

// Changes the samples of `tape` as each 4 bytes say: place (16 bits, scaled to
// the tape), kind (spike, dip, middle level, put in, taken out) and size.
void damage(std::vector<float>& s, const Tape& tape, const uint8_t* data, size_t size) {
  size_t laid[4];
  size_t count = 0;
  for (size_t k = 0; k + 4 <= size && k < 16; k += 4) {
    const size_t at = (data[k] | data[k + 1] << 8) * (s.size() - 64) / 65536;
    bool near = false;
    for (size_t j = 0; j < count; ++j)
      near = near || (at > laid[j] ? at - laid[j] : laid[j] - at) < 128;
    if (near) continue;
    laid[count++] = at;
    const size_t n = 1 + data[k + 3] % 40;
    int kind = data[k + 2] % 5;
    // Faults before this one moved the samples by 8 at the most each; the
    // longest but a dip spans 40 samples.
    for (size_t end : tape.block_ends)
      if (at + 40 + 2 * LONG_HALF + 32 > end && at < end + 32) kind = 1;
    switch (kind) {
      case 0:
        for (size_t j = at; j < at + std::min<size_t>(n, 6); ++j)
          s[j] = data[k + 3] & 1 ? 1.0f : -1.0f;
        break;
      case 1:
        for (size_t j = at; j < std::min(s.size(), at + n * 30); ++j) s[j] *= 0.05f;
        break;
      case 2:
        for (size_t j = at; j < at + n; ++j) s[j] = 0;
        break;
      case 3:
        s.insert(s.begin() + static_cast<long>(at), n % 9, s[at]);
        break;
      default:
        s.erase(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n % 9));
        break;
    }
  }
}

}  // namespace

namespace tapetone::test {

// The samples the damage mode hears for the bytes after its two first, and
// the image it holds them to: for tools that trace what the reader made of an
// input found.
std::vector<float> fuzz_damaged_samples(const uint8_t* data, size_t size) {
  static const Tape tape = make_tape();
  std::vector<float> samples = tape.samples;
  damage(samples, tape, data, size);
  return samples;
}

std::vector<uint8_t> fuzz_damaged_image() {
  return make_tape().image;
}

}  // namespace tapetone::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tapetone::decode;
  using tapetone::IMAGE_PAYLOAD_AT;
  if (size < 2) return 0;
  const int rate = RATES[data[0] & 7];
  const int channels = (data[0] >> 3 & 1) + 1;
  const Channel channel = static_cast<Channel>(data[0] >> 4 & 3);
  const bool floats = data[1] & 1;
  const bool leader = data[1] & 2;
  const bool encoded = data[1] & 4;
  data += 2;
  size -= 2;
  if (encoded) {
    static const Tape tape = make_tape();
    std::vector<float> samples = tapetone::test::fuzz_damaged_samples(data, size);
    auto check = [&](const Program& p) {
      if (!test::broken_promise(p, tape.image).empty()) std::abort();
      return true;
    };
    auto decoder = decoder_new(44100, 1, Channel::automatic, check);
    decoder_feed(*decoder, samples.data(), static_cast<int64_t>(samples.size()));
    decoder_finish(*decoder);
    return 0;
  }
  std::vector<float> samples;
  if (leader) {
    // A leader of a few hundred cycles and its closing short cycle, at this rate.
    const double scale = rate / 44100.0;
    auto cycle = [&](int half) {
      const int n = static_cast<int>(half * scale + 0.5);
      for (int k = 0; k < 2 * n * channels; ++k) samples.push_back(k < n * channels ? -0.5f : 0.5f);
    };
    for (int k = 0; k < 700; ++k) cycle(16);
    cycle(8);
  }
  const size_t lead = samples.size();
  if (floats) {
    samples.resize(lead + size / 4);
    if (size >= 4) std::memcpy(samples.data() + lead, data, size / 4 * 4);
  } else {
    samples.resize(lead + size / 2);
    for (size_t k = 0; k < size / 2; ++k)
      samples[lead + k] = static_cast<int16_t>(data[2 * k] | data[2 * k + 1] << 8) / 32768.0f;
  }
  auto sink = [](const Program& p) {
    if (p.image.size() != 258u + static_cast<size_t>(p.length)) std::abort();
    if (p.ok != p.problems.empty()) std::abort();
    return true;
  };
  auto decoder = decoder_new(rate, channels, channel, sink);
  const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
  // Fed in uneven blocks, as a reader may deliver them.
  for (int64_t at = 0; at < frames;) {
    const int64_t n = std::min<int64_t>(frames - at, 1 + (at * 7919) % 3001);
    decoder_feed(*decoder, samples.data() + at * channels, n);
    at += n;
  }
  decoder_finish(*decoder);
  return 0;
}
