// What the channel did, measured against recordings whose channel is known:
// tapetone's own signal laid through the tests' tape channel (speed, drift,
// wow, flutter, jitter, noise, polarity) and through sox (a stereo recording
// whose channels are apart), each figure held within a stated tolerance of
// the truth that made it. The truth of the speed's motion is read from the
// tape channel's own map of where each stretch of the tape went.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "decode/core/decoder.h"
#include "decode/report/guidance.h"
#include "decode/report/report.h"
#include "recording.h"
#include "tape_channel.h"

namespace tapetone::test {
namespace {

// A program long enough for the slowest wow to show: 4,000 bytes, some 26 s
// of data block.
const Bytes kLong = make_image("LONG      ", 0x1000, 4000, pseudo_random(4000, 11));

// The programs the decoder's core hears in `sound`.
std::vector<decode::Program> hear(const Sound& sound,
                                  decode::Channel channel = decode::Channel::automatic) {
  std::vector<decode::Program> programs;
  auto decoder =
      decode::decoder_new(sound.rate, sound.channels, channel, [&](const decode::Program& p) {
        programs.push_back(p);
        return true;
      });
  const int64_t frames = int64_t(sound.samples.size()) / sound.channels;
  for (int64_t at = 0; at < frames; at += 3000)
    decode::decoder_feed(*decoder, sound.samples.data() + at * sound.channels,
                         std::min<int64_t>(3000, frames - at));
  decode::decoder_finish(*decoder);
  return programs;
}

// A second of silence, the long program, a second of silence.
Sound clean_tape(const TempDir& dir) {
  return join(
      {silence(44100, 1.0), read_sound(tapetone_wav(dir, "long", kLong)), silence(44100, 1.0)});
}

// Where the blocks of a clean tape lie (tape samples): each stretch of half
// cycles between gaps is a leader and its block, which begins after the
// leader's cycles and its closing short cycle.
struct Span {
  double from = 0;
  double to = 0;
};

std::vector<Span> blocks_of(const Sound& tape) {
  constexpr int MAX_HALF = 2 * LONG_HALF + 2;
  std::vector<Span> blocks;
  const std::vector<float>& s = tape.samples;
  size_t last_edge = 0, stretch = 0;
  bool in_stretch = false;
  for (size_t k = 1; k < s.size(); ++k) {
    if ((s[k] > 0) == (s[k - 1] > 0)) continue;
    const bool half = k - last_edge <= MAX_HALF;
    if (half && !in_stretch) stretch = last_edge, in_stretch = true;
    if (!half && in_stretch) {
      blocks.push_back(
          {double(stretch + LEADER_CYCLES * 2 * LONG_HALF + 2 * SHORT_HALF), double(last_edge)});
      in_stretch = false;
    }
    last_edge = k;
  }
  if (in_stretch)
    blocks.push_back(
        {double(stretch + LEADER_CYCLES * 2 * LONG_HALF + 2 * SHORT_HALF), double(last_edge)});
  return blocks;
}

// The truth of the tape's motion over the blocks (tape samples) as the
// channel's map has it, measured as the figures are: the mean speed over the
// blocks' time, the change along the speed's straight line within the blocks
// over `span` seconds (% of the speed), and the RMS of the speed about each
// block's own line (%).
struct Motion {
  double speed = 0;
  double drift = 0;
  double variation = 0;
};

Motion motion_of(const Laid& laid, const std::vector<Span>& blocks, double span) {
  double all = 0, speed = 0, tt = 0, tv = 0, square = 0;
  for (const Span& b : blocks) {
    std::vector<double> t, v;
    for (size_t k = 0; k + 1 < laid.map.size(); ++k) {
      const double tape = (double(k) + 0.5) * Laid::MAP_STEP;
      if (tape < b.from || tape > b.to) continue;
      t.push_back((laid.map[k] + laid.map[k + 1]) / 2 / 44100);
      v.push_back(Laid::MAP_STEP / (laid.map[k + 1] - laid.map[k]));
    }
    if (t.size() < 2) continue;
    const double n = double(t.size());
    double mt = 0, mv = 0;
    for (size_t k = 0; k < t.size(); ++k) mt += t[k] / n, mv += v[k] / n;
    double btt = 0, btv = 0;
    for (size_t k = 0; k < t.size(); ++k)
      btt += (t[k] - mt) * (t[k] - mt), btv += (t[k] - mt) * (v[k] - mv);
    const double slope = btv / btt;
    for (size_t k = 0; k < t.size(); ++k) {
      const double off = (v[k] - mv - slope * (t[k] - mt)) / mv;
      square += off * off;
    }
    all += n;
    speed += n * mv;
    tt += btt;
    tv += btv;
  }
  Motion m;
  m.speed = speed / all;
  m.drift = 100 * tv / tt * span / m.speed;
  m.variation = 100 * std::sqrt(square / all);
  return m;
}

TapeChannel channel_with(const std::function<void(TapeChannel&)>& set) {
  TapeChannel c;
  set(c);
  return c;
}

// Each figure of a mono program within its tolerance of the channel that made
// it, over three seeds:
// - speed within 0.002 of the mean speed over the program (0.003 with wow);
// - drift within 0.15% of the speed's change over the program;
// - wow and flutter together (the root of their squares) within a quarter
//   of the speed's RMS about each block's line, plus 0.03% (a window weighs
//   the middle of a block most; which band each of the channel's random
//   sines falls in is the next test's);
// - jitter of each crossing (1.3% of a cycle, as real tapes show) adds no
//   wow or flutter: it is timing noise, taken off;
// - signal to noise within 1 dB of the noise laid (the quiet before the
//   leader against the block), the ceiling where the quiet is silent;
// - the polarity as laid.
TEST(ChannelFigures, EachFigureNearTheTruthOfTheTapeChannel) {
  TempDir dir;
  const Sound clean = clean_tape(dir);
  const std::vector<Span> blocks = blocks_of(clean);
  ASSERT_EQ(blocks.size(), 2u);
  struct Row {
    const char* what;
    TapeChannel channel;
    double snr;  // the truth, the ceiling for none
  };
  const Row rows[] = {
      {"clean", TapeChannel{}, decode::SNR_CEILING},
      {"3% fast, 0.5% wow", channel_with([](TapeChannel& c) { c.speed = 1.03, c.wow = 0.005; }),
       decode::SNR_CEILING},
      {"6% slow, 0.3% flutter",
       channel_with([](TapeChannel& c) { c.speed = 0.94, c.flutter = 0.003; }),
       decode::SNR_CEILING},
      {"0.5% wow, jitter 1.3%",
       channel_with([](TapeChannel& c) { c.wow = 0.005, c.jitter = 0.013; }), decode::SNR_CEILING},
      {"drifting 2%", channel_with([](TapeChannel& c) { c.drift = 0.02; }), decode::SNR_CEILING},
      {"20 dB of noise", channel_with([](TapeChannel& c) { c.snr_db = 20; }), 20},
      {"inverted", channel_with([](TapeChannel& c) { c.invert = true; }), decode::SNR_CEILING},
      {"3% fast, 0.5% wow, 20 dB of noise, inverted, lopsided and smeared halves, a band",
       channel_with([](TapeChannel& c) {
         c.speed = 1.03, c.wow = 0.005, c.snr_db = 20, c.invert = true;
         c.lopsided = 0.07, c.smear = 0.064, c.high_pass = 400, c.low_pass = 4000;
       }),
       20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      const Laid laid = lay_through(clean, row.channel, seed);
      const std::vector<decode::Program> programs = hear(laid.sound);
      ASSERT_EQ(programs.size(), 1u);
      const decode::Program& p = programs[0];
      EXPECT_TRUE(p.ok);
      const decode::ChannelFigures& f = p.channel;
      ASSERT_TRUE(f.known);
      const Motion truth = motion_of(laid, blocks, p.end - p.began);
      const bool moving = row.channel.wow > 0 || row.channel.flutter > 0;
      EXPECT_NEAR(f.speed, truth.speed, moving ? 0.003 : 0.002);
      EXPECT_NEAR(f.drift, truth.drift, 0.15);
      const double total = std::hypot(f.wow, f.flutter);
      EXPECT_NEAR(total, truth.variation, 0.25 * truth.variation + 0.03)
          << "wow " << f.wow << "%, flutter " << f.flutter << "%";
      ASSERT_TRUE(f.snr_known);
      EXPECT_NEAR(f.snr, row.snr, 1.0);
      EXPECT_EQ(f.inverted, row.channel.invert);
      EXPECT_FALSE(f.stereo);
      EXPECT_EQ(f.track, decode::TrackKind::mono);
    }
  }
}

// Wow and flutter apart: the speed swung by one sine (peak `depth`, RMS
// depth / sqrt 2) at a frequency inside one band gives that band its RMS
// within a tenth and the other band less than 0.03%.
TEST(ChannelFigures, WowAndFlutterInTheirBands) {
  TempDir dir;
  const Sound clean = clean_tape(dir);
  const struct {
    double depth;
    double hertz;
    bool flutter;
  } rows[] = {{0.007, 0.7, false}, {0.007, 3, false}, {0.004, 12, true}, {0.004, 40, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.hertz) + " Hz");
    const std::vector<decode::Program> programs = hear(wow(clean, row.depth, row.hertz));
    ASSERT_EQ(programs.size(), 1u);
    const decode::ChannelFigures& f = programs[0].channel;
    const double rms = 100 * row.depth / std::sqrt(2.0);
    EXPECT_NEAR(row.flutter ? f.flutter : f.wow, rms, 0.1 * rms);
    EXPECT_LT(row.flutter ? f.wow : f.flutter, 0.03);
  }
}

// The level is the signal's peak in dBFS: tapetone's own file (levels 0 and
// 240 of 8 bits, the low one at full scale) at 0.0 dBFS, and the same tape
// at a quarter of its amplitude 12.04 dB lower, each within 0.05 dB. A
// recording flattened at full scale says how much of it sits there, and one
// that never reaches it says none does.
TEST(ChannelFigures, TheLevelAndTheSamplesAtFullScale) {
  TempDir dir;
  const Sound clean = clean_tape(dir);
  auto scaled = [&](double gain) {
    Sound s = clean;
    for (float& v : s.samples) v = std::clamp(float(v * gain), -1.0f, 1.0f);
    return s;
  };
  const std::vector<decode::Program> full = hear(clean);
  const std::vector<decode::Program> quarter = hear(scaled(0.25));
  const std::vector<decode::Program> flattened = hear(lay_through(
                                                          scaled(1),
                                                          [] {
                                                            TapeChannel c;
                                                            c.low_pass = 3000;
                                                            return c;
                                                          }(),
                                                          1)
                                                          .sound);
  ASSERT_EQ(full.size(), 1u);
  ASSERT_EQ(quarter.size(), 1u);
  EXPECT_NEAR(full[0].channel.level, 0.0, 0.05);
  EXPECT_NEAR(quarter[0].channel.level, 20 * std::log10(0.25), 0.05);
  EXPECT_EQ(quarter[0].channel.clipped, 0.0);
  // A band-limited tape at RMS 0.25 amplified eight times: flat tops.
  Sound loud = lay_through(
                   clean,
                   [] {
                     TapeChannel c;
                     c.low_pass = 3000;
                     return c;
                   }(),
                   1)
                   .sound;
  for (float& v : loud.samples) v = std::clamp(v * 8, -1.0f, 1.0f);
  const std::vector<decode::Program> clipped = hear(loud);
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_GT(clipped[0].channel.clipped, 0.5);
  EXPECT_NEAR(clipped[0].channel.level, 0.0, 0.01);
  ASSERT_EQ(flattened.size(), 1u);
  EXPECT_EQ(flattened[0].channel.clipped, 0.0);
}

// A stereo recording whose channels are apart by a tilted head (sox delays
// one by whole samples): the delay within 3 us of the one laid, the channel
// that leads named, in step where none is laid; and the track that gave the
// bytes is one of the three.
TEST(ChannelFigures, TheDelayBetweenTheChannels) {
  TempDir dir;
  write_sound(dir / "tape.wav", clean_tape(dir));
  const struct {
    double left_ms;  // each channel delayed by so much
    double right_ms;
    int leads;
  } rows[] = {{0, 0.16, -1}, {0.16, 0, 1}, {0, 0.25, -1}, {0, 0, 0}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE("left delayed " + std::to_string(row.left_ms) + " ms, right " +
                 std::to_string(row.right_ms) + " ms");
    const std::string path = dir / ("azimuth" + std::to_string(++n) + ".wav");
    sox({"-R", dir / "tape.wav", path, "remix", "1", "1", "delay",
         std::to_string(row.left_ms / 1000), std::to_string(row.right_ms / 1000)});
    const Sound s = read_sound(path);
    const double laid_us =
        std::fabs(std::round(row.right_ms * 44.1) - std::round(row.left_ms * 44.1)) / 44100 * 1e6;
    for (const decode::Channel channel : {decode::Channel::automatic, decode::Channel::mix}) {
      const std::vector<decode::Program> programs = hear(s, channel);
      ASSERT_EQ(programs.size(), 1u);
      const decode::ChannelFigures& f = programs[0].channel;
      EXPECT_TRUE(f.stereo);
      EXPECT_NEAR(f.delay_us, laid_us, 3.0);
      EXPECT_EQ(f.leads, row.leads);
      if (channel == decode::Channel::mix) {
        EXPECT_EQ(f.track, decode::TrackKind::sum);
      }
      const std::string json = decode::channel_json(f);
      EXPECT_NE(json.find(row.leads == 0  ? "\"leads\": null"
                          : row.leads < 0 ? "\"leads\": \"left\""
                                          : "\"leads\": \"right\""),
                std::string::npos)
          << json;
    }
    // One channel heard alone: that channel's name, and no delay.
    const std::vector<decode::Program> right = hear(s, decode::Channel::right);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].channel.track, decode::TrackKind::right);
    EXPECT_FALSE(right[0].channel.stereo);
  }
}

// The programs the decoder's core hears in `sound` handed to it in pieces of
// `piece` frames (0: all at once).
std::vector<decode::Program> hear_in_pieces(const Sound& sound, int64_t piece,
                                            decode::Channel channel) {
  std::vector<decode::Program> programs;
  auto decoder =
      decode::decoder_new(sound.rate, sound.channels, channel, [&](const decode::Program& p) {
        programs.push_back(p);
        return true;
      });
  const int64_t frames = int64_t(sound.samples.size()) / sound.channels;
  const int64_t step = piece > 0 ? piece : frames;
  for (int64_t at = 0; at < frames; at += step)
    decode::decoder_feed(*decoder, sound.samples.data() + at * sound.channels,
                         std::min<int64_t>(step, frames - at));
  decode::decoder_finish(*decoder);
  return programs;
}

// A program's figures are the samples' alone, as its verdict is: the same to
// the last bit whatever pieces the samples come in (a frame at a time, pieces
// that end inside a chunk, all at once), for a mono tape of a clean program
// and a noisy one, and for a stereo one whose right channel is late, heard
// as three tracks and as the aligned sum.
TEST(ChannelFigures, TheSameWhateverPiecesTheSamplesComeIn) {
  TempDir dir;
  const Bytes first = make_image("FIRST", 0x0801, 600, pseudo_random(600, 3));
  const Bytes second = make_image("SECOND", 0x0801, 400, pseudo_random(400, 4));
  auto scaled = [](Sound s, float gain) {
    for (float& v : s.samples) v *= gain;
    return s;
  };
  const Sound mono =
      join({silence(44100, 0.7), scaled(read_sound(tapetone_wav(dir, "a", first)), 0.6f),
            add_noise(silence(44100, 0.9), 30, 5),
            add_noise(scaled(read_sound(tapetone_wav(dir, "b", second)), 0.4f), 18, 6),
            silence(44100, 0.5)});
  Sound stereo;
  stereo.channels = 2;
  const size_t late = 7;
  for (size_t k = 0; k < mono.samples.size(); ++k)
    stereo.samples.insert(stereo.samples.end(),
                          {mono.samples[k], k >= late ? mono.samples[k - late] : 0.0f});
  const struct {
    const char* what;
    const Sound& sound;
    decode::Channel channel;
  } tapes[] = {{"mono", mono, decode::Channel::automatic},
               {"stereo", stereo, decode::Channel::automatic},
               {"stereo, the sum", stereo, decode::Channel::mix}};
  for (const auto& tape : tapes) {
    SCOPED_TRACE(tape.what);
    const std::vector<decode::Program> whole = hear_in_pieces(tape.sound, 0, tape.channel);
    ASSERT_EQ(whole.size(), 2u);
    for (const decode::Program& p : whole) {
      ASSERT_TRUE(p.channel.known);
      EXPECT_TRUE(p.channel.snr_known);
    }
    for (const int64_t piece : {1, 7, 1000, 4099}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + " frames");
      const std::vector<decode::Program> pieces = hear_in_pieces(tape.sound, piece, tape.channel);
      ASSERT_EQ(pieces.size(), whole.size());
      for (size_t k = 0; k < whole.size(); ++k) {
        const decode::ChannelFigures& a = whole[k].channel;
        const decode::ChannelFigures& b = pieces[k].channel;
        // What the samples give, to the last bit (the aligned sum's own
        // samples follow the alignment as it settles, within a part in 10^3).
        EXPECT_EQ(a.known, b.known);
        if (tape.channel == decode::Channel::mix)
          EXPECT_NEAR(a.level, b.level, 0.01);
        else
          EXPECT_EQ(a.level, b.level);
        EXPECT_EQ(a.snr_known, b.snr_known);
        EXPECT_NEAR(a.snr, b.snr, tape.channel == decode::Channel::mix ? 0.01 : 0.0);
        EXPECT_NEAR(a.clipped, b.clipped, tape.channel == decode::Channel::mix ? 1e-4 : 0.0);
        EXPECT_EQ(a.inverted, b.inverted);
        EXPECT_EQ(a.stereo, b.stereo);
        EXPECT_EQ(a.delay_known, b.delay_known);
        EXPECT_EQ(a.leads, b.leads);
        EXPECT_EQ(a.track, b.track);
        // What the crossings' times give: an ear's sums over a chunk round
        // alike to within parts in 10^6 of a sample (the sum's ten times
        // that), the delay as the alignment stood when the block ended.
        const double slack = tape.channel == decode::Channel::mix ? 10 : 1;
        EXPECT_NEAR(a.speed, b.speed, 1e-7 * slack);
        EXPECT_NEAR(a.drift, b.drift, 1e-5 * slack);
        EXPECT_NEAR(a.wow, b.wow, 1e-5 * slack);
        EXPECT_NEAR(a.flutter, b.flutter, 1e-5 * slack);
        EXPECT_NEAR(a.delay_us, b.delay_us, 0.5);
        // And the figures as shown, exactly.
        EXPECT_EQ(decode::channel_json(a), decode::channel_json(b));
      }
    }
  }
}

}  // namespace
}  // namespace tapetone::test

namespace tapetone::test {
namespace {

// The live figures of a mono or stereo input, a leader heard: `set` changes them.
decode::LiveFigures live_with(int channels, const std::function<void(decode::LiveFigures&)>& set) {
  decode::LiveFigures f;
  f.tone = true;
  f.channels = channels;
  for (int k = 0; k < channels; ++k) {
    f.channel[k].heard = true;
    f.channel[k].level = -6;
    f.channel[k].snr_known = true;
    f.channel[k].snr = 40;
  }
  if (channels == 2) f.delay_known = true;
  set(f);
  return f;
}

// The words of the guidance for each case: nothing for a good mono signal or
// before a leader, the azimuth meter for two channels, and the advice for a
// level too low for the noise or at all, for a signal flattened at full
// scale, and for one channel clearly better than the other (then the better
// one decides whether the level is too low).
TEST(Guidance, TheWordsForEachCase) {
  using F = decode::LiveFigures;
  const struct {
    const char* what;
    F live;
    std::vector<std::string> lines;
  } rows[] = {
      {"no leader yet",
       [] {
         F f = live_with(1, [](F&) {});
         f.tone = false;
         f.channel[0].snr = 3;
         return f;
       }(),
       {}},
      {"a good mono signal", live_with(1, [](F&) {}), {}},
      {"too low for the noise",
       live_with(1, [](F& f) { f.channel[0].snr = 14.2; }),
       {"level too low for the noise (SNR 14 dB): turn it up"}},
      {"too low",
       live_with(1, [](F& f) { f.channel[0].level = -34; }),
       {"level low (-34 dBFS): turn it up"}},
      {"flattened",
       live_with(1, [](F& f) { f.channel[0].clipped = 0.01; }),
       {"flattened at full scale: turn it down"}},
      {"flattened and noisy: the level down first",
       live_with(1, [](F& f) { f.channel[0].clipped = 0.01, f.channel[0].snr = 10; }),
       {"flattened at full scale: turn it down"}},
      {"right behind left",
       live_with(2, [](F& f) { f.delay_us = 158.7; }),
       {"right 0.16 ms behind left"}},
      {"left behind right",
       live_with(2, [](F& f) { f.delay_us = -250; }),
       {"left 0.25 ms behind right"}},
      {"in step", live_with(2, [](F& f) { f.delay_us = 3; }), {"channels in step"}},
      {"no delay measured yet", live_with(2, [](F& f) { f.delay_known = false; }), {}},
      {"the left clearly better",
       live_with(2, [](F& f) { f.delay_us = 160, f.channel[1].snr = 12; }),
       {"right 0.16 ms behind left", "left channel clearly better (SNR 40 dB, right 12 dB)"}},
      {"both noisy, the right better",
       live_with(2, [](F& f) { f.channel[0].snr = 8, f.channel[1].snr = 15; }),
       {"channels in step", "level too low for the noise (SNR 15 dB): turn it up",
        "right channel clearly better (SNR 15 dB, left 8 dB)"}},
      {"no signal on the left",
       live_with(2,
                 [](F& f) {
                   f.channel[0].level = -90, f.channel[0].snr_known = false, f.delay_known = false;
                 }),
       {"right channel clearly better (level -6 dBFS, left -90 dBFS)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(decode::guidance_lines(row.live), row.lines);
    std::string joined;
    for (const std::string& line : row.lines) joined += (joined.empty() ? "" : "; ") + line;
    EXPECT_EQ(decode::guidance_text(row.live), joined);
  }
}

// The same figures from the decoder as a tape plays, fed a stretch at a time
// and asked between (as --listen asks): a stereo recording whose right
// channel is 0.16 ms late and noisy, then one whose channels are both
// noisy and quiet, then one flattened at full scale. Each gives its words
// while its data block is heard.
TEST(Guidance, FromTheDecoderWhileTheTapePlays) {
  TempDir dir;
  const Sound clean = clean_tape(dir);
  auto scaled = [](Sound s, double gain) {
    for (float& v : s.samples) v = std::clamp(float(v * gain), -1.0f, 1.0f);
    return s;
  };
  auto stereo = [](const Sound& left, const Sound& right) {
    Sound s;
    s.channels = 2;
    const size_t n = std::min(left.samples.size(), right.samples.size());
    for (size_t k = 0; k < n; ++k)
      s.samples.insert(s.samples.end(), {left.samples[k], right.samples[k]});
    return s;
  };
  auto delayed = [](Sound s, int samples) {
    s.samples.insert(s.samples.begin(), size_t(samples), 0.0f);
    return s;
  };
  const Sound half = scaled(clean, 0.5);
  const struct {
    const char* what;
    Sound sound;
    std::vector<std::string> lines;  // each must be among the words heard in the data block
  } rows[] = {
      {"right late and noisy",
       stereo(half, delayed(add_noise(half, 12, 3), 7)),
       {"right 0.16 ms behind left", "left channel clearly better"}},
      {"both noisy and quiet",
       stereo(add_noise(scaled(clean, 0.05), 12, 4), add_noise(scaled(clean, 0.05), 12, 5)),
       {"channels in step", "level too low for the noise (SNR 1"}},
      {"flattened",
       scaled(lay_through(
                  clean,
                  [] {
                    TapeChannel c;
                    c.low_pass = 3000;
                    return c;
                  }(),
                  1)
                  .sound,
              8),
       {"flattened at full scale: turn it down"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Sound& s = row.sound;
    auto decoder = decode::decoder_new(s.rate, s.channels, decode::Channel::automatic,
                                       [](const decode::Program&) { return true; });
    std::string heard;
    const int64_t frames = int64_t(s.samples.size()) / s.channels;
    const int64_t step = s.rate / 20;
    for (int64_t at = 0; at < frames; at += step) {
      decode::decoder_feed(*decoder, s.samples.data() + at * s.channels,
                           std::min<int64_t>(step, frames - at));
      const decode::Hearing h = decode::decoder_hearing(*decoder);
      if (h.in_block && h.percent > 50)
        heard += decode::guidance_text(decode::decoder_live(*decoder)) + "\n";
    }
    decode::decoder_finish(*decoder);
    ASSERT_FALSE(heard.empty());
    for (const std::string& line : row.lines)
      EXPECT_NE(heard.find(line), std::string::npos) << heard;
  }
}

// Dropouts are neither the tone's level nor the quiet's noise: a tape that
// is fine but for a few dropouts in its leaders and its data block (10 ms
// each, down to 0.05, in 40 dB of noise) draws no advice about the level
// while it plays, and its programs' signal to noise stays near the truth; the
// same tape in 14 dB of noise draws the advice.
TEST(Guidance, DropoutsAreNoNoise) {
  TempDir dir;
  Sound clean = clean_tape(dir);
  for (float& v : clean.samples) v *= 0.5f;
  auto dropped = [](Sound s) {
    // Five dropouts from 4 s into the recording on, 2 s apart.
    for (int k = 0; k < 5; ++k) {
      const size_t from = size_t((4.0 + 2.0 * k) * 44100);
      for (size_t m = from; m < from + 441 && m < s.samples.size(); ++m) s.samples[m] *= 0.05f;
    }
    return s;
  };
  const struct {
    const char* what;
    Sound sound;
    double snr;  // the truth
    bool advice;
  } rows[] = {
      {"dropouts", dropped(add_noise(clean, 40, 7)), 40, false},
      {"dropouts in 14 dB of noise", dropped(add_noise(clean, 14, 8)), 14, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Sound& s = row.sound;
    std::vector<decode::Program> programs;
    auto decoder = decode::decoder_new(s.rate, s.channels, decode::Channel::automatic,
                                       [&](const decode::Program& p) {
                                         programs.push_back(p);
                                         return true;
                                       });
    std::string heard;
    double lowest = decode::SNR_CEILING;
    const int64_t frames = int64_t(s.samples.size()) / s.channels;
    const int64_t step = s.rate / 20;
    for (int64_t at = 0; at < frames; at += step) {
      decode::decoder_feed(*decoder, s.samples.data() + at * s.channels,
                           std::min<int64_t>(step, frames - at));
      const decode::LiveFigures live = decode::decoder_live(*decoder);
      if (live.tone && live.channel[0].snr_known) lowest = std::min(lowest, live.channel[0].snr);
      if (live.tone) heard += decode::guidance_text(live) + "\n";
    }
    decode::decoder_finish(*decoder);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.find("level too low") != std::string::npos, row.advice) << heard;
    EXPECT_GT(lowest, row.snr - 3);
    ASSERT_GE(programs.size(), 1u);
    for (const decode::Program& p : programs) {
      ASSERT_TRUE(p.channel.snr_known);
      EXPECT_NEAR(p.channel.snr, row.snr, 1.5);
    }
  }
}

}  // namespace
}  // namespace tapetone::test
