// Recordings on which the decoder once broke its promise or was too careful
// (fixtures/verdicts/, each with the images recorded on it, and the fuzzer's
// inputs in fixtures/fuzz/; their READMEs say how each was made). Each states
// the promise: no program ok with a wrong byte, none damaged with a wrong byte
// outside a range its problems name. Those that the decoder does not keep yet
// are DISABLED_, named for the class of cases they belong to (see
// docs/verdict-findings.md), for the mend of that class to enable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "recording.h"
#include "signal/tape_format.h"
#include "verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tapetone::test {
namespace {

const std::string FIXTURES = TAPETONE_FIXTURES_DIR;

// The images recorded in a fixture's folder, as the decoder should write them.
std::vector<Bytes> images_of(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".bin") names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::vector<Bytes> images;
  for (const std::string& name : names) images.push_back(read_file(name));
  return images;
}

std::string recording_of(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().stem() == "recording") return entry.path().string();
  return "";
}

// The image recorded whose name, address and length the program's header gives.
const Bytes* image_for(const decode::Program& p, const std::vector<Bytes>& images) {
  for (const Bytes& image : images)
    if (p.image.size() >= size_t(HEADER_FILL_AT) &&
        std::equal(image.begin() + HEADER_NAME_AT, image.begin() + HEADER_FILL_AT,
                   p.image.begin() + HEADER_NAME_AT))
      return &image;
  return nullptr;
}

struct Heard {
  std::string broken;  // every promise broken, one a line
  int ok = 0;
  int damaged = 0;
  int damaged_exact = 0;  // damaged, though every byte is the tape's
};

// Hears the recording of fixtures/verdicts/NAME and checks the promise on
// every program heard.
Heard hear_fixture(const std::string& name) {
  const std::string folder = FIXTURES + "/verdicts/" + name;
  const std::vector<Bytes> images = images_of(folder);
  const Sound sound = read_sound(recording_of(folder));
  EXPECT_EQ(sound.channels, 1);
  Heard heard;
  for (const decode::Program& p : hear_samples(sound.samples, sound.rate)) {
    const Bytes* image = image_for(p, images);
    const std::string at = name + " at " + std::to_string(p.offset) + " s: ";
    if (image == nullptr) {
      if (p.ok) heard.broken += at + "ok, and no image recorded has its header\n";
      continue;
    }
    (p.ok ? heard.ok : heard.damaged) += 1;
    if (!p.ok && p.image == *image) ++heard.damaged_exact;
    const std::string wrong = broken_promise(p, *image);
    // The first bytes of what broke say enough; every byte of a shifted block would not.
    if (!wrong.empty()) heard.broken += at + wrong.substr(0, 400) + "\n";
  }
  return heard;
}

void expect_promise_kept(const std::vector<std::string>& names) {
  for (const std::string& name : names) EXPECT_EQ(hear_fixture(name).broken, "") << name;
}

// The fuzzer's input fixtures/fuzz/NAME through its own check, which aborts
// on a broken promise: run as a test of its own, that fails the test.
void fuzz_input(const std::string& name) {
  const Bytes input = read_file(FIXTURES + "/fuzz/" + name);
  ASSERT_GE(input.size(), 2u);
  ASSERT_TRUE(input[1] & 4) << "an input of the fuzzer's damage mode";
  EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
}

// Too careful, but within the promise: Ogg Vorbis at quality 3, four cycles
// out of tolerance naming 834 bytes, every byte exact.
TEST(Fixtures, OggVorbisKeepsThePromise) {
  const Heard heard = hear_fixture("ogg-q3");
  EXPECT_EQ(heard.broken, "");
  EXPECT_EQ(heard.ok + heard.damaged, 3);
}

// As many ok as the bits prove: every program on it. A codec's short halves
// of 0.08 to 0.13 of a long cycle taken for a click's piece, a half of 0.606
// for three merged, a pair 0.082 off its length, while each cycle lies far
// nearer its own reading than any other.
TEST(Fixtures, DISABLED_TooCarefulOggVorbisLongTails) {
  const Heard heard = hear_fixture("ogg-q3");
  EXPECT_EQ(heard.broken, "");
  EXPECT_EQ(heard.ok, 3);
}

// Noise and wow meet a dropout: in it the noise's own halves, at 0.17 to 0.37
// of the level, count as signal and make a cycle more (inside a run of 0xAA,
// every bit after it shifted by one); the block's true last cycle, weak after
// the signal stops, is not heard as tone going on.
TEST(Fixtures, DISABLED_BitGainedWhereADropoutMeetsNoiseAndWow) {
  expect_promise_kept({"noise-wow-dropout"});
}

// Two cycles far from their like, each in its window, whose lengths together
// are those of the bits they were read as: taken for one crossing between
// them moved, though they are cycles of other bits (MP3 at 96 kbit/s over a
// dropout: 0.59 and 0.92 for a long and a short swapped; 1.10 and 0.39 beside
// a long cycle the count then told wrong), or a cycle lost or gained that a
// later doubt's count made up for (the fuzzer's inputs, one of them an ok).
TEST(Fixtures, CleanCyclesOfOtherBitsMadeUpByTheirNeighbour) {
  expect_promise_kept({"mp3-dropout-1", "mp3-dropout-2"});
}

TEST(Fixtures, CleanCyclesOfOtherBitsMadeUpByTheirNeighbourFuzzHeader) {
  fuzz_input("decode-header-name-byte-unnamed");
}

TEST(Fixtures, CleanCyclesOfOtherBitsMadeUpByTheirNeighbourFuzzOk) {
  fuzz_input("decode-lost-bit-made-up-by-the-count");
}

// A dropout longer than DROPOUT_CYCLES taken for the signal's end, or a tail
// that is not the last cycle: the block is read backward from there, and what
// that reading gives, outside the range named, is not the tape's (a deep
// dropout early in a long data block, then quiet; dips near the end of a short
// one; the reading from the end shifted).
TEST(Fixtures, AReadingFromTheEndThatIsNotTheTapes) {
  expect_promise_kept({"dropout-then-quiet"});
}

TEST(Fixtures, AReadingFromTheEndThatIsNotTheTapesFuzzTwoDips) {
  fuzz_input("decode-two-dips-near-the-end");
}

TEST(Fixtures, AReadingFromTheEndThatIsNotTheTapesFuzzBetweenRanges) {
  fuzz_input("decode-payload-between-ranges");
}

TEST(Fixtures, AReadingFromTheEndThatIsNotTheTapesFuzzShifted) {
  fuzz_input("decode-reading-from-the-end-shifted");
}

// A dip that lasts past the block's end: its last strong half is taken for
// the end, and the reading from there, its bits too faint after it, is shifted
// by them; the stretch left after the forward reading's last bit is too short.
TEST(Fixtures, AReadingFromTheEndThatIsNotTheTapesFuzzDipPastTheEnd) {
  fuzz_input("decode-short-block-dip-read-from-the-end");
}

TEST(Fixtures, AReadingFromTheEndThatIsNotTheTapesFuzzDipPastTheEndTwo) {
  fuzz_input("decode-short-block-dip-read-from-the-end-2");
}

// Not closed yet: a header whose forward reading breaks off in its name (byte
// 10) and whose reading from the end, begun at byte 12, is shifted; the two
// readings share no byte to compare and the stretch between them holds the
// bits, so they "agree", and name bytes 12 to 14 are wrong outside the range
// named (the part of the class the time test cannot see: faint bit-like
// cycles after the last strong half taken for the signal's end).
TEST(Fixtures, DISABLED_AReadingFromTheEndThatIsNotTheTapesFuzzHeaderName) {
  fuzz_input("decode-header-name-read-from-the-end");
}

// Not closed yet either: the dip past a data block's end once more, the
// forward reading broken off at byte 14 right at the first faint cycle, so
// that the stretch after its last bit holds the bits left to it all the same.
TEST(Fixtures, DISABLED_AReadingFromTheEndThatIsNotTheTapesFuzzDipPastTheEndThree) {
  fuzz_input("decode-short-block-dip-read-from-the-end-3");
}

// A data block whose signal stops within its count bytes: called whole, the
// payload never heard is named nowhere.
TEST(Fixtures, DataBlockCutInItsCountBytes) {
  fuzz_input("decode-data-block-cut-in-its-count-bytes");
}

TEST(Fixtures, DataBlockCutInItsCountBytesTwo) {
  fuzz_input("decode-data-block-cut-in-its-count-bytes-2");
}

}  // namespace
}  // namespace tapetone::test
