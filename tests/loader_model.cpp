/*
 * Decodes a WAV file back into tape blocks by measuring its waveform. hear() first checks the
 * 44-byte header, then sends the samples through an Ear, whose position only moves forward: runs
 * make cycles, cycles make bits, and bits make bytes and leaders. The order of its calls is
 * therefore the tape's layout: leader, header block, gap and second leader, two count bytes,
 * payload. A broken rule throws Fail, which hear() turns into an error text.
 */
#include "loader_model.h"

#include <cstring>

namespace tapetone::test {

namespace {

constexpr uint8_t kLow = 0;
constexpr uint8_t kHigh = 240;
// Half-cycles in samples: a 0 bit takes 16 samples in all, a 1 bit 32.
constexpr int kShortHalf = 8;
constexpr int kLongHalf = 16;

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  // The top byte is widened first, because shifting it as an int could reach the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

struct Fail {
  std::string what;
};

// The sample stream as a loader meets it: one cycle at a time.
class Ear {
 public:
  Ear(const uint8_t* samples, size_t count) : s_(samples), n_(count) {}

  bool at_end() const { return pos_ == n_; }

  // The next cycle: a low run and the high run after it, as their lengths.
  void cycle(size_t& low, size_t& high) {
    const size_t start = pos_;
    low = run(kLow);
    high = run(kHigh);
    // A run is empty when the stream has ended or stands at the other level, so a cycle cut off
    // after its low half fails here.
    if (low == 0 || high == 0)
      throw Fail{"sample " + std::to_string(start) + ": no cycle (level " +
                 std::to_string(pos_ < n_ ? s_[pos_] : -1) + ")"};
  }

  // A bit: a long cycle is 1, a short cycle 0; anything else breaks the rules.
  int bit() {
    const size_t start = pos_;
    size_t low, high;
    cycle(low, high);
    if (low == kLongHalf && high == kLongHalf) return 1;
    if (low == kShortHalf && high == kShortHalf) return 0;
    throw Fail{"sample " + std::to_string(start) + ": cycle of " + std::to_string(low) + " low, " +
               std::to_string(high) + " high is neither long nor short"};
  }

  uint8_t byte() {
    uint8_t value = 0;
    // The lowest bit comes first: the bits 1, 0, 1 and then five 0s give 5.
    for (int k = 0; k < 8; ++k) value |= uint8_t(bit() << k);
    return value;
  }

  // A leader: long cycles until the first short one, which closes it. The first
  // low half-cycle may be longer (a gap runs into it); `extra_low` gets the excess.
  int leader(int& extra_low) {
    const size_t start = pos_;
    size_t low, high;
    cycle(low, high);
    if (high != kLongHalf || low < kLongHalf)
      throw Fail{"sample " + std::to_string(start) + ": leader does not start with a long cycle"};
    extra_low = int(low - kLongHalf);
    // Starts at 1 for the cycle already read. The loop also consumes the closing short cycle, so
    // the next read begins on a block's first bit.
    int longs = 1;
    while (bit() == 1) ++longs;
    return longs;
  }

 private:
  size_t run(uint8_t level) {
    const size_t start = pos_;
    while (pos_ < n_ && s_[pos_] == level) ++pos_;
    // Looks at the sample that ended the run, so a third level is caught wherever it stands.
    if (pos_ < n_ && s_[pos_] != kLow && s_[pos_] != kHigh)
      throw Fail{"sample " + std::to_string(pos_) + ": level " + std::to_string(s_[pos_]) +
                 " is neither low nor high"};
    return pos_ - start;
  }

  const uint8_t* s_;
  size_t n_;
  size_t pos_ = 0;
};

void check_container(std::span<const uint8_t> wav) {
  // Must come first: the checks below index up to byte 43 and subtract 44 from the size.
  if (wav.size() < 44) throw Fail{"shorter than a WAV header"};
  if (std::memcmp(&wav[0], "RIFF", 4) || std::memcmp(&wav[8], "WAVE", 4))
    throw Fail{"not a RIFF WAVE file"};
  if (le32(wav, 4) != wav.size() - 8) throw Fail{"RIFF size field is not the file size - 8"};
  if (std::memcmp(&wav[12], "fmt ", 4) || le32(wav, 16) != 16) throw Fail{"no 16-byte fmt chunk"};
  if (le16(wav, 20) != 1 || le16(wav, 22) != 1 || le32(wav, 24) != 44100 ||
      le32(wav, 28) != 44100 || le16(wav, 32) != 1 || le16(wav, 34) != 8)
    throw Fail{"format is not 8-bit mono PCM at 44100 Hz"};
  if (std::memcmp(&wav[36], "data", 4)) throw Fail{"no data chunk at offset 36"};
  if (le32(wav, 40) != wav.size() - 44) throw Fail{"data size field is not the file size - 44"};
}

}  // namespace

Heard hear(std::span<const uint8_t> wav) {
  Heard heard;
  try {
    check_container(wav);
    Ear ear(wav.data() + 44, wav.size() - 44);
    Tape& tape = heard.tape;
    int extra = 0;
    tape.leader_cycles[0] = ear.leader(extra);
    if (extra != 0) throw Fail{"first leader starts with a long low half-cycle"};
    for (int k = 0; k < 255; ++k) tape.header.push_back(ear.byte());
    tape.leader_cycles[1] = ear.leader(tape.gap_samples);
    tape.count[0] = ear.byte();
    tape.count[1] = ear.byte();
    // The payload's length is taken from the header block just decoded, low byte first.
    const int length = tape.header[18] | tape.header[19] << 8;
    for (int k = 0; k < length; ++k) tape.payload.push_back(ear.byte());
    if (!ear.at_end()) throw Fail{"samples follow the data block"};
    heard.ok = true;
  } catch (const Fail& fail) {
    // ok stays false, and the tape keeps whatever was decoded before the break.
    heard.error = fail.what;
  }
  return heard;
}

}  // namespace tapetone::test
