// The decoder's core fed directly: however the samples are cut into blocks,
// it hears the same programs.
#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "recording.h"

namespace tapetone::test {
namespace {

std::vector<decode::Program> hear(const Sound& sound, int64_t block) {
  std::vector<decode::Program> programs;
  auto decoder = decode::decoder_new(sound.rate, sound.channels, decode::Channel::automatic,
                                     [&](const decode::Program& p) {
                                       programs.push_back(p);
                                       return true;
                                     });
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

}  // namespace
}  // namespace tapetone::test
