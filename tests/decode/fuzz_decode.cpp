// libFuzzer target: raw sample bytes through the decoder's core. The first byte
// picks the rate, the channels and the channel choice; the second whether the
// rest are 16-bit integer or 32-bit float samples (NaN and infinity included),
// and whether a leader goes before them, so that they reach the block reader.
// Every program handed on must be a well-formed image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/decoder.h"

namespace {

constexpr int RATES[] = {16000, 22050, 44100, 48000, 96000, 192000, 8000 * 5, 44100};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tapetone::decode;
  if (size < 2) return 0;
  const int rate = RATES[data[0] & 7];
  const int channels = (data[0] >> 3 & 1) + 1;
  const Channel channel = static_cast<Channel>(data[0] >> 4 & 3);
  const bool floats = data[1] & 1;
  const bool leader = data[1] & 2;
  data += 2;
  size -= 2;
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
