// The decoder's core fed directly: however the samples are cut into blocks,
// it hears the same programs.
#include <gtest/gtest.h>

#include <memory>

#include "decode/decoder.h"
#include "recording.h"

namespace tapetone::test {
namespace {

// The programs heard in `sound`, fed in blocks of `block` frames, by a new
// decoder or, when `reused` is given, by that one started anew.
std::vector<decode::Program> hear(const Sound& sound, int64_t block,
                                  decode::Decoder* reused = nullptr) {
  std::vector<decode::Program> programs;
  auto keep = [&](const decode::Program& p) {
    programs.push_back(p);
    return true;
  };
  std::unique_ptr<decode::Decoder> made;
  decode::Decoder* decoder = reused;
  if (reused) {
    decode::decoder_start(*reused, sound.rate, sound.channels, decode::Channel::automatic, keep);
  } else {
    made = decode::decoder_new(sound.rate, sound.channels, decode::Channel::automatic, keep);
    decoder = made.get();
  }
  const int64_t frames = int64_t(sound.samples.size()) / sound.channels;
  for (int64_t at = 0; at < frames; at += block)
    decode::decoder_feed(*decoder, sound.samples.data() + at * sound.channels,
                         std::min(block, frames - at));
  decode::decoder_finish(*decoder);
  return programs;
}

TEST(Core, BlocksOfAnySizeHearTheSamePrograms) {
  TempDir dir;
  const Bytes image = make_image("BLOCKS", 0x0801, 300, Bytes(300, 0xA5));
  const Sound one = read_sound(tapetone_wav(dir, "blocks", image));
  // At 44,100 Hz a step is two samples, at 96,000 Hz six: blocks that cut steps.
  sox({dir / "blocks.wav", "-r", "96000", dir / "fast.wav"});
  for (const Sound& sound : {one, read_sound(dir / "fast.wav")}) {
    SCOPED_TRACE(sound.rate);
    for (int64_t block : {int64_t(1), int64_t(3), int64_t(1023), int64_t(1025), int64_t(65536)}) {
      SCOPED_TRACE(block);
      const std::vector<decode::Program> programs = hear(sound, block);
      ASSERT_EQ(programs.size(), 1u);
      EXPECT_TRUE(programs[0].ok);
      EXPECT_EQ(programs[0].image, heard_image(image));
    }
  }
}

// A decoder started anew for the next recording forgets the last one: a header
// that waited, a block cut off, a channel chosen, the rate.
TEST(Core, ADecoderStartedAnewHearsAsANewOne) {
  TempDir dir;
  const Bytes first = make_image("FIRST", 0x0801, 400, Bytes(400, 0x3C));
  const Bytes second = make_image("SECOND", 0x9000, 200, Bytes(200, 0xC3));
  const Sound one = read_sound(tapetone_wav(dir, "first", first));
  // The first recording: stereo at 96,000 Hz with the signal on the right,
  // cut off half-way through its data block.
  sox({dir / "first.wav", "-r", "96000", "-c", "2", dir / "stereo.wav", "remix", "0", "1"});
  Sound cut = read_sound(dir / "stereo.wav");
  cut.samples.resize(cut.samples.size() * 93 / 100 / 2 * 2);
  Sound header_only = one;  // mono, the header's block and part of the data block's leader
  header_only.samples.resize(static_cast<size_t>(6.5 * one.rate));
  const Sound next = read_sound(tapetone_wav(dir, "second", second));

  auto decoder = decode::decoder_new(44100, 1, decode::Channel::automatic,
                                     [](const decode::Program&) { return true; });
  for (const Sound* before : {&cut, &header_only}) {
    const std::vector<decode::Program> heard_before = hear(*before, 4096, decoder.get());
    ASSERT_EQ(heard_before.size(), 1u);
    EXPECT_FALSE(heard_before[0].ok);
    const std::vector<decode::Program> programs = hear(next, 4096, decoder.get());
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_TRUE(programs[0].ok);
    EXPECT_EQ(programs[0].image, heard_image(second));
    EXPECT_EQ(programs[0].offset, hear(next, 4096)[0].offset);
  }
}

}  // namespace
}  // namespace tapetone::test
