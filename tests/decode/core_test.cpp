// The decoder's core fed directly: however the samples are cut into blocks,
// it hears the same programs.
#include <gtest/gtest.h>

#include <memory>

#include "decode/core/decoder.h"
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

// What the decoder says it hears as the signal goes by, for the live line:
// nothing before the leader, the speed in it, the polarity once a block's bits
// begin, the name once the header holds it, and how far the program has come.
TEST(Core, WhatItHearsNow) {
  TempDir dir;
  const Bytes image = make_image("LIVE      ", 0x0801, 1000, Bytes(1000, 0x5A));
  const Sound tape = read_sound(tapetone_wav(dir, "live", image));
  const struct {
    const char* what;
    double speed;  // the speed heard
    bool inverted;
  } rows[] = {{"as recorded", 1.0, false}, {"turned over", 1.0, true}, {"5% fast", 1.05, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The same samples at a higher rate: a tape that played faster.
    Sound sound = tape;
    sound.rate = int(tape.rate * row.speed + 0.5);
    for (float& v : sound.samples) v = row.inverted ? -v : v;
    auto d = decode::decoder_new(sound.rate, 1, decode::Channel::automatic,
                                 [](const decode::Program&) { return true; });
    std::vector<decode::Hearing> seen;
    std::vector<double> when;
    for (size_t at = 0; at < sound.samples.size(); at += 441) {
      decode::decoder_feed(*d, sound.samples.data() + at,
                           int64_t(std::min<size_t>(441, sound.samples.size() - at)));
      seen.push_back(decode::decoder_hearing(*d));
      when.push_back(double(at) / sound.rate);
    }
    EXPECT_FALSE(seen.front().tone);
    int last_percent = -1;
    bool named = false, in_block = false, leader = false, data_leader = false;
    for (const decode::Hearing& h : seen) {
      if (!h.tone) continue;
      leader = leader || !h.in_block;
      EXPECT_NEAR(h.speed, row.speed, 0.01);
      // The polarity is known in a block, and from the header on through the
      // data block's leader; not in the first leader.
      EXPECT_EQ(h.polarity, h.in_block || h.data_leader);
      if (h.polarity) {
        EXPECT_EQ(h.inverted, row.inverted);
      }
      if (h.in_block) in_block = true;
      if (h.data_leader) {
        data_leader = true;
        EXPECT_TRUE(h.named);
        EXPECT_FALSE(h.in_block);
      }
      if (h.named) {
        named = true;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name), 10), "LIVE      ");
      }
      if (h.percent >= 0) {
        EXPECT_GE(h.percent, last_percent);
        last_percent = h.percent;
      }
    }
    EXPECT_TRUE(leader);
    EXPECT_TRUE(data_leader);
    EXPECT_TRUE(in_block);
    EXPECT_TRUE(named);
    EXPECT_GE(last_percent, 95);
  }
}

}  // namespace
}  // namespace tapetone::test
