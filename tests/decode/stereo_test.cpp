// Stereo recordings: the two channels and their aligned sum heard as three
// tracks of one hearing. Dropouts in one channel, a head's azimuth between
// them and independent noise in each are laid for real (the tests' tape
// channel, sox, the tests' own noise), and every program heard is held to the
// decoder's promise.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "decode/core/decoder.h"
#include "recording.h"
#include "tape_channel.h"
#include "verdict.h"

namespace tapetone::test {
namespace {

const Bytes kFirst = make_image("FIRST     ", 0x0801, 1200, pseudo_random(1200, 3));
const Bytes kSecond = make_image("SECOND    ", 0x4000, 900, pseudo_random(900, 5));

// What a decoder heard: its programs, the frames it had been fed when it
// handed each on, and the delay it measured last.
struct Heard {
  std::vector<decode::Program> programs;
  std::vector<int64_t> handed_at;
  double delay = 0;
  const decode::Decoder* fed = nullptr;  // the decoder that hears, while it does
};

// A decoder for `sound` on `channel` that keeps every program it hands on in
// `heard`, with the frames it had been fed by then.
std::unique_ptr<decode::Decoder> decoder_for(const Sound& sound, decode::Channel channel,
                                             Heard& heard) {
  auto decoder =
      decode::decoder_new(sound.rate, sound.channels, channel, [&heard](const decode::Program& p) {
        heard.programs.push_back(p);
        heard.handed_at.push_back(heard.fed->frames);
        return true;
      });
  heard.fed = decoder.get();
  return decoder;
}

// The programs the decoder's core hears in `sound` on `channel`, fed in blocks
// of `block` frames (by default 3000, so that chunks and blocks do not line up).
Heard hear(const Sound& sound, decode::Channel channel, int64_t block = 3000) {
  Heard heard;
  auto decoder = decoder_for(sound, channel, heard);
  const int64_t frames = int64_t(sound.samples.size()) / sound.channels;
  for (int64_t at = 0; at < frames; at += block)
    decode::decoder_feed(*decoder, sound.samples.data() + at * sound.channels,
                         std::min<int64_t>(block, frames - at));
  decode::decoder_finish(*decoder);
  heard.delay = decode::decoder_delay(*decoder);
  return heard;
}

// The programs the decoder's core hears in `sound` on `channel` as a file is
// heard: blocks of `block` frames, each heard first by the channels' ears on a
// thread of their own (as the reading thread does), then by the rest.
Heard hear_ahead(const Sound& sound, decode::Channel channel, int64_t block) {
  Heard heard;
  auto decoder = decoder_for(sound, channel, heard);
  const int64_t frames = int64_t(sound.samples.size()) / sound.channels;
  const int64_t blocks = (frames + block - 1) / block;
  std::vector<decode::EarsAhead> ahead(static_cast<size_t>(blocks));
  auto at = [&](int64_t k) { return sound.samples.data() + k * block * sound.channels; };
  auto length = [&](int64_t k) { return std::min(block, frames - k * block); };
  std::atomic<int64_t> ready{0};
  std::thread ears([&] {
    for (int64_t k = 0; k < blocks; ++k) {
      decode::decoder_hear_ahead(*decoder, at(k), length(k), ahead[size_t(k)]);
      ready.store(k + 1);
      ready.notify_one();
    }
  });
  for (int64_t k = 0; k < blocks; ++k) {
    for (int64_t now = ready.load(); now <= k; now = ready.load()) ready.wait(now);
    decode::decoder_feed_ahead(*decoder, at(k), length(k), ahead[size_t(k)]);
  }
  ears.join();
  decode::decoder_finish(*decoder);
  heard.delay = decode::decoder_delay(*decoder);
  return heard;
}

// Two mono sounds as the channels of one (the shorter one's length).
Sound stereo_of(const Sound& left, const Sound& right) {
  Sound s;
  s.rate = left.rate;
  s.channels = 2;
  const size_t n = std::min(left.samples.size(), right.samples.size());
  for (size_t k = 0; k < n; ++k)
    s.samples.insert(s.samples.end(), {left.samples[k], right.samples[k]});
  return s;
}

// The two programs, a second of silence after each.
Sound tape(const TempDir& dir) {
  const Sound gap = silence(44100, 1.0);
  return join({read_sound(tapetone_wav(dir, "first", kFirst)), gap,
               read_sound(tapetone_wav(dir, "second", kSecond)), gap});
}

// How many programs came back ok and exact as `expected` (in order); every
// program heard holds to the promise.
int exact(const std::vector<decode::Program>& programs, const std::vector<Bytes>& expected) {
  int ok = 0;
  for (const decode::Program& p : programs) {
    const std::string name(reinterpret_cast<const char*>(p.name), NAME_SIZE);
    const Bytes* image = nullptr;
    for (const Bytes& e : expected)
      if (std::equal(e.begin() + HEADER_NAME_AT, e.begin() + HEADER_NAME_AT + NAME_SIZE, p.name))
        image = &e;
    if (image == nullptr) {
      EXPECT_FALSE(p.ok) << "an ok program of a name not on the tape: " << name;
      continue;
    }
    EXPECT_EQ(broken_promise(p, *image), "") << name;
    if (p.ok && p.image == *image) ++ok;
  }
  return ok;
}

// The images the clean tape gives.
std::vector<Bytes> expected_images() {
  return {heard_image(kFirst), heard_image(kSecond)};
}

// A channel with dropouts of 40 dB and up to 30 ms, `per_minute` of them.
TapeChannel dropouts_of(double per_minute) {
  TapeChannel c;
  c.dips_per_minute = per_minute;
  c.dip_db = 40;
  c.dip_ms = 30;
  return c;
}

// One faulty channel beside a clean one (either way round): heard alone the
// faulty one damages the programs; heard as three tracks every program comes
// back ok and exact, once, each byte from a track that heard it clearly.
TEST(Stereo, AFaultyChannelBesideACleanOne) {
  TempDir dir;
  const Sound clean = tape(dir);
  const TapeChannel dropouts = dropouts_of(120);
  TapeChannel hum;
  hum.hum_db = 20;
  const struct {
    const char* what;
    TapeChannel channel;
    bool faulty_left;
  } rows[] = {
      {"dropouts in the left channel", dropouts, true},
      {"dropouts in the right channel", dropouts, false},
      // (The ear takes hum 6 dB over the signal away; 20 dB is too much.)
      {"hum 20 dB over the signal in the left channel", hum, true},
  };
  const std::vector<Bytes> expected = expected_images();
  for (const auto& row : rows) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      const Sound faulty = lay_through(clean, row.channel, seed).sound;
      const Sound s = row.faulty_left ? stereo_of(faulty, clean) : stereo_of(clean, faulty);
      const Heard alone = hear(s, row.faulty_left ? decode::Channel::left : decode::Channel::right);
      EXPECT_LT(exact(alone.programs, expected), 2) << "the fault damages nothing";
      const Heard both = hear(s, decode::Channel::automatic);
      EXPECT_EQ(both.programs.size(), 2u);
      EXPECT_EQ(exact(both.programs, expected), 2);
    }
  }
}

// A head tilted against the tape puts one channel behind the other. The plain
// sum of the two cancels the short cycles; the sum aligned by the delay
// measured on the leader hears them, alone (--channel=mix) and as a track.
TEST(Stereo, AzimuthBetweenTheChannels) {
  TempDir dir;
  write_sound(dir / "tape.wav", tape(dir));
  const struct {
    double left_ms;  // each channel delayed by so much
    double right_ms;
  } rows[] = {{0, 0.16}, {0.16, 0}, {0, 0.25}, {0.3, 0}, {0, 0.05}, {0, 0}};
  const std::vector<Bytes> expected = expected_images();
  int n = 0;
  for (const auto& row : rows) {
    const double delay = (row.right_ms - row.left_ms) / 1000;
    SCOPED_TRACE("the right channel behind the left by " + std::to_string(delay * 1000) + " ms");
    const std::string path = dir / ("azimuth" + std::to_string(++n) + ".wav");
    sox({"-R", dir / "tape.wav", path, "remix", "1", "1", "delay",
         std::to_string(row.left_ms / 1000), std::to_string(row.right_ms / 1000)});
    const Sound s = read_sound(path);
    ASSERT_EQ(s.channels, 2);
    // sox delays by whole samples.
    const double laid =
        std::round(row.right_ms * 44.1) / 44100 - std::round(row.left_ms * 44.1) / 44100;
    for (const decode::Channel channel : {decode::Channel::mix, decode::Channel::automatic}) {
      SCOPED_TRACE(channel == decode::Channel::mix ? "--channel=mix" : "automatic");
      const Heard heard = hear(s, channel);
      EXPECT_EQ(heard.programs.size(), 2u);
      EXPECT_EQ(exact(heard.programs, expected), 2);
      EXPECT_NEAR(heard.delay, laid, 0.00001);
    }
  }
}

// Each channel at 3.5 dB SNR, the noise in each its own: the aligned sum is
// 3 dB better than either channel, so over several seeds the sum and the
// three tracks bring more programs back ok than either channel alone, and
// never one that is not exact. (At 4 dB a channel alone brings nearly every
// program back; at 3 dB a channel heard alone can already break the promise,
// and the three tracks with it: each takes its bytes from the tracks'
// readings.)
TEST(Stereo, IndependentNoiseInEachChannel) {
  TempDir dir;
  const Sound clean = tape(dir);
  const std::vector<Bytes> expected = expected_images();
  const int seeds = 8;
  for (const double snr : {3.5}) {
    int left = 0, right = 0, mix = 0, both = 0;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE(std::to_string(snr) + " dB, seed " + std::to_string(seed));
      const Sound s = stereo_of(add_noise(clean, snr, seed), add_noise(clean, snr, seed + 100));
      auto count = [&](decode::Channel channel, const char* what) {
        SCOPED_TRACE(what);
        return exact(hear(s, channel).programs, expected);
      };
      left += count(decode::Channel::left, "left");
      right += count(decode::Channel::right, "right");
      mix += count(decode::Channel::mix, "aligned sum");
      both += count(decode::Channel::automatic, "three tracks");
    }
    std::printf(
        "programs ok of %d at %.1f dB SNR in each channel: left %d, right %d, "
        "aligned sum %d, three tracks %d\n",
        2 * seeds, snr, left, right, mix, both);
    EXPECT_LT(std::max(left, right), mix) << "the sum hears no more than a channel alone";
    EXPECT_GE(mix, 2 * seeds - 2);
    EXPECT_GE(both, mix);
  }
}

// --channel=left and --channel=right hear that channel only, and the three
// tracks hear a program in either; a stereo recording with the same signal in
// both channels is heard as the mono one is, one program each, not three.
TEST(Stereo, ChannelsChosenAndOneHearing) {
  TempDir dir;
  const Sound first = read_sound(tapetone_wav(dir, "first", kFirst));
  const Sound second = read_sound(tapetone_wav(dir, "second", kSecond));
  const Sound gap = silence(44100, 1.0);
  // The first program on the left while the right is silent, then the second
  // on the right while the left is silent.
  const Sound quiet_first = silence(44100, double(first.samples.size()) / 44100);
  const Sound quiet_second = silence(44100, double(second.samples.size()) / 44100);
  const Sound apart =
      stereo_of(join({first, gap, quiet_second, gap}), join({quiet_first, gap, second, gap}));
  const std::vector<Bytes> expected = expected_images();
  const struct {
    decode::Channel channel;
    std::vector<std::string> names;
  } rows[] = {
      {decode::Channel::left, {"FIRST     "}},
      {decode::Channel::right, {"SECOND    "}},
      {decode::Channel::automatic, {"FIRST     ", "SECOND    "}},
  };
  for (const auto& row : rows) {
    const Heard heard = hear(apart, row.channel);
    std::vector<std::string> names;
    for (const decode::Program& p : heard.programs)
      names.emplace_back(reinterpret_cast<const char*>(p.name), NAME_SIZE);
    EXPECT_EQ(names, row.names);
    EXPECT_EQ(exact(heard.programs, expected), int(row.names.size()));
  }

  // The same signal in both channels: the same programs as mono, offsets,
  // bytes and verdicts alike; on the command line the same lines.
  const Sound mono = tape(dir);
  const Heard alone = hear(mono, decode::Channel::automatic);
  const Heard twice = hear(stereo_of(mono, mono), decode::Channel::automatic);
  ASSERT_EQ(alone.programs.size(), twice.programs.size());
  for (size_t k = 0; k < alone.programs.size(); ++k) {
    EXPECT_EQ(alone.programs[k].image, twice.programs[k].image);
    EXPECT_EQ(alone.programs[k].ok, twice.programs[k].ok);
    EXPECT_EQ(alone.programs[k].offset, twice.programs[k].offset);
  }
  write_sound(dir / "mono.wav", mono);
  write_sound(dir / "stereo.wav", stereo_of(mono, mono));
  const RunResult m = decode({"-n", dir / "mono.wav"});
  const RunResult s = decode({"-n", dir / "stereo.wav"});
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(m.out, s.out);
  // Heard with the mono recording, each program has two copies, not four.
  // (The table shows no update for a copy that changes nothing: JSON's last
  // object of each program lists its copies.)
  const RunResult two = decode({"-n", "--json", dir / "mono.wav", dir / "stereo.wav"});
  EXPECT_EQ(two.status, 0);
  std::map<std::string, size_t> copies;  // each program's number: its last object's copies
  for (size_t at = 0, end; (end = two.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string object = two.out.substr(at, end - at);
    const std::string number = object.substr(0, object.find(','));
    size_t n = 0;
    for (size_t k = 0; (k = object.find("{\"recording\": ", k)) != std::string::npos; ++k) ++n;
    copies[number] = n;
  }
  EXPECT_EQ(copies.size(), 2u) << two.out;
  for (const auto& [number, n] : copies) EXPECT_EQ(n, 2u) << number << "\n" << two.out;
}

// The channels' ears heard ahead on another thread, in blocks of any size, as
// the command line hears a file: the same programs as heard in one go, bytes,
// verdicts, problems and places alike, each handed on as soon, on every choice
// of channel and on faulty, noisy and skewed recordings, one channel to three.
TEST(Stereo, EarsHeardAheadHearAlike) {
  TempDir dir;
  const Sound clean = tape(dir);
  const TapeChannel dropouts = dropouts_of(60);
  const Sound faulty = lay_through(clean, dropouts, 7).sound;
  write_sound(dir / "tape.wav", clean);
  sox({"-R", dir / "tape.wav", dir / "skewed.wav", "remix", "1", "1", "delay", "0", "0.00016"});
  const Sound noisy = stereo_of(add_noise(clean, 6, 1), faulty);
  Sound three;
  three.rate = noisy.rate;
  three.channels = 3;
  for (size_t k = 0; k + 1 < noisy.samples.size(); k += 2)
    three.samples.insert(three.samples.end(), {noisy.samples[k], noisy.samples[k + 1], 0.5f});
  const struct {
    const char* what;
    Sound sound;
  } rows[] = {
      {"mono", clean},
      {"dropouts in the right channel", stereo_of(clean, faulty)},
      {"noise in both channels", stereo_of(add_noise(clean, 5, 2), add_noise(clean, 5, 3))},
      {"the right channel 0.16 ms behind", read_sound(dir / "skewed.wav")},
      {"three channels", three},
  };
  const decode::Channel channels[] = {decode::Channel::automatic, decode::Channel::mix,
                                      decode::Channel::left, decode::Channel::right};
  for (const auto& row : rows) {
    for (const decode::Channel channel : channels) {
      for (const int64_t block : {int64_t(16384), int64_t(3000), int64_t(700)}) {
        SCOPED_TRACE(std::string(row.what) + ", channel " + std::to_string(int(channel)) +
                     ", blocks of " + std::to_string(block));
        const Heard once = hear(row.sound, channel, block);
        const Heard ahead = hear_ahead(row.sound, channel, block);
        EXPECT_EQ(once.delay, ahead.delay);
        EXPECT_EQ(once.handed_at, ahead.handed_at) << "each program handed on as soon";
        ASSERT_EQ(once.programs.size(), ahead.programs.size());
        for (size_t k = 0; k < once.programs.size(); ++k) {
          const decode::Program& a = once.programs[k];
          const decode::Program& b = ahead.programs[k];
          EXPECT_EQ(a.image, b.image);
          EXPECT_EQ(a.ok, b.ok);
          EXPECT_EQ(a.offset, b.offset);
          EXPECT_EQ(a.end, b.end);
          ASSERT_EQ(a.problems.size(), b.problems.size());
          for (size_t j = 0; j < a.problems.size(); ++j) {
            EXPECT_EQ(a.problems[j].what, b.problems[j].what);
            EXPECT_EQ(a.problems[j].at, b.problems[j].at);
            EXPECT_EQ(a.problems[j].from, b.problems[j].from);
            EXPECT_EQ(a.problems[j].to, b.problems[j].to);
          }
        }
      }
    }
  }
}

// Damage in both channels at different places: each byte is taken from a
// track that heard it clearly, and what no track heard clearly stays named;
// nothing ok is wrong, nothing wrong lies outside a named range.
TEST(Stereo, DamageInBothChannelsKeepsThePromise) {
  TempDir dir;
  const Sound clean = tape(dir);
  TapeChannel dropouts;
  dropouts.dips_per_minute = 60;
  dropouts.dip_db = 40;
  dropouts.dip_ms = 30;
  const std::vector<Bytes> expected = expected_images();
  int single = 0, three = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Sound s = stereo_of(lay_through(clean, dropouts, seed).sound,
                              lay_through(clean, dropouts, seed + 50).sound);
    single += exact(hear(s, decode::Channel::left).programs, expected);
    const Heard heard = hear(s, decode::Channel::automatic);
    EXPECT_LE(heard.programs.size(), 2u);
    three += exact(heard.programs, expected);
  }
  std::printf("programs ok of 12 with dropouts in both channels: left %d, three tracks %d\n",
              single, three);
  EXPECT_GE(three, single);
}

}  // namespace
}  // namespace tapetone::test
