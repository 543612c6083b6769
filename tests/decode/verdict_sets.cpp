// The decoder's verdicts measured on two sets of recordings, made the same way
// on every run (tapes by the real tapetone, distortions by the tests' tape
// channel and by sox with -R):
// - the tuning set, on which margins are chosen: the hearing grid's families
//   on the grid's own tapes and seeds, codecs at the hearing table's qualities,
//   and the recordings in fixtures/verdicts/;
// - the held-out set, run only to measure, before and after a change of the
//   verdict: other tapes (three programs of 900 to 2,600 bytes, one of them
//   patterned), other seeds, and combinations the tuning set lacks: codecs
//   with a dropout, white noise with wow and a dropout, files joined back to
//   back, peaky halves, cycles off the nominal ratio, codecs over the
//   measured tape channel.
// A change that gains on the tuning set and loses on the held-out set is not
// taken. For each set and family (and with --rows 1 each strength) it prints
// the programs on the tapes; those heard ok and exact; those heard only
// damaged, and of them those whose every byte was exact all the same (too
// careful); those missing; and the programs heard (pieces included) ok with a
// wrong byte, or damaged with a wrong byte outside their named ranges, each
// with its recording. Run by hand (tests/decode/verdict_sets.sh):
//   verdict_sets [--set tuning|held-out] [--family NAME] [--seeds N] [--jobs J] [--rows 1]
//                [--dump DIR] [--dump-exact 1]
//   verdict_sets --ladder 1 [--jobs J]
// (--seeds scales the seeds of every row, 2 the default; --dump writes each
// recording that broke a promise, and its images, to DIR; --dump-exact 1 also
// those with a damaged program whose every byte is exact; --ladder 1 tells
// instead whether the programs' margins foretell which fail first as the
// same tape is made a little worse.)
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "recording.h"
#include "signal/tape_format.h"
#include "tape_channel.h"
#include "verdict.h"

using namespace tapetone;
using namespace tapetone::test;

namespace {

struct Source {
  Bytes expected;
  size_t from = 0;  // the program's signal, in samples of the tape
  size_t to = 0;
  size_t data_from = 0;  // its data block's bit cycles
};

struct Tape {
  Sound sound;
  std::vector<Source> sources;
};

// Samples of the bit cycles of `bytes`.
size_t block_samples(const Bytes& bytes) {
  size_t n = 0;
  for (uint8_t b : bytes)
    n += 2 * BITS_PER_BYTE * SHORT_HALF +
         2 * size_t(LONG_HALF - SHORT_HALF) * size_t(__builtin_popcount(b));
  return n;
}

void add_program(Tape& tape, const TempDir& dir, const Bytes& image, int n) {
  const Sound s = read_sound(tapetone_wav(dir, "p" + std::to_string(n), image));
  const Bytes heard = heard_image(image);
  const size_t at = tape.sound.samples.size();
  const size_t leader = size_t(LEADER_CYCLES) * 2 * LONG_HALF + 2 * SHORT_HALF;
  const Bytes header(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE);
  const size_t data_at = at + leader + block_samples(header) + size_t(GAP_RUNS) * GAP_RUN + leader;
  tape.sound.samples.insert(tape.sound.samples.end(), s.samples.begin(), s.samples.end());
  tape.sources.push_back({heard, at, tape.sound.samples.size(), data_at});
}

void add_silence(Tape& tape, double seconds) {
  const Sound s = silence(44100, seconds);
  tape.sound.samples.insert(tape.sound.samples.end(), s.samples.begin(), s.samples.end());
}

// The hearing grid's tapes: eight of two programs of 0 to 600 random bytes.
std::vector<Tape> grid_tapes() {
  TempDir dir;
  std::mt19937 random(7);
  std::vector<Tape> tapes;
  int n = 0;
  for (int t = 0; t < 8; ++t) {
    Tape tape;
    add_silence(tape, 0.3);
    for (int k = 0; k < 2; ++k) {
      const int length = int(random() % 600);
      Bytes payload(static_cast<size_t>(length), 0);
      for (uint8_t& b : payload) b = uint8_t(random());
      add_program(tape, dir, make_image("GRID" + std::to_string(n), 0x100 * n, length, payload), n);
      add_silence(tape, k == 0 ? 0.5 : 0.3);
      ++n;
    }
    tapes.push_back(std::move(tape));
  }
  return tapes;
}

// A payload of runs and patterns (0xAA, 0x55, 0x00, 0xFF, counting up,
// alternating bytes), where a bit gained or lost shifts bytes into bytes of
// their own kind.
Bytes patterned(size_t length, std::mt19937& random) {
  Bytes b;
  while (b.size() < length) {
    const size_t run = 16 + random() % 200;
    const unsigned kind = random() % 6;
    for (size_t k = 0; k < run && b.size() < length; ++k) {
      const uint8_t values[] = {0xAA, 0x55, 0x00, 0xFF, uint8_t(k), uint8_t(k % 2 ? 0x0F : 0xF0)};
      b.push_back(values[kind]);
    }
  }
  return b;
}

// The held-out tapes: six of three programs, 900 to 2,600 random bytes and a
// patterned one, silence of 0.3 to 1 s around them; and the same programs as
// files joined back to back, nothing between them.
struct HeldTapes {
  std::vector<Tape> apart;
  std::vector<Tape> joined;
};

HeldTapes held_out_tapes() {
  TempDir dir;
  std::mt19937 random(1931);
  HeldTapes tapes;
  int n = 0;
  for (int t = 0; t < 6; ++t) {
    Tape apart;
    Tape joined;
    add_silence(apart, 0.3 + 0.1 * double(random() % 8));
    for (int k = 0; k < 3; ++k) {
      const size_t length = 900 + random() % 1701;
      Bytes payload;
      if (k == 2) {
        payload = patterned(length, random);
      } else {
        payload.resize(length);
        for (uint8_t& b : payload) b = uint8_t(random());
      }
      const Bytes image = make_image("H" + std::to_string(t) + "P" + std::to_string(k),
                                     0x0400 + 0x40 * n, int(length), payload);
      add_program(apart, dir, image, n);
      add_program(joined, dir, image, n);
      add_silence(apart, 0.3 + 0.1 * double(random() % 8));
      ++n;
    }
    tapes.apart.push_back(std::move(apart));
    tapes.joined.push_back(std::move(joined));
  }
  return tapes;
}

// The tuning set's joined files: four tapes of two and of four programs (10
// to 1,500 random bytes, the last of each tape patterned), each file that
// tapetone wrote followed at once by the next; on other programs than the
// held-out set's.
std::vector<Tape> joined_tuning_tapes() {
  TempDir dir;
  std::mt19937 random(4242);
  std::vector<Tape> tapes;
  int n = 0;
  for (int t = 0; t < 4; ++t) {
    Tape tape;
    const int files = t % 2 == 0 ? 2 : 4;
    for (int k = 0; k < files; ++k) {
      const size_t length = 10 + random() % 1491;
      Bytes payload;
      if (k + 1 == files) {
        payload = patterned(length, random);
      } else {
        payload.resize(length);
        for (uint8_t& b : payload) b = uint8_t(random());
      }
      add_program(tape, dir,
                  make_image("J" + std::to_string(t) + "F" + std::to_string(k), 0x0800 + 0x20 * n,
                             int(length), payload),
                  n);
      ++n;
    }
    tapes.push_back(std::move(tape));
  }
  return tapes;
}

const double PI = std::acos(-1.0);

Laid unchanged(const Sound& sound) {
  Laid laid;
  laid.sound = sound;
  for (size_t k = 0; k <= sound.samples.size() / Laid::MAP_STEP + 2; ++k)
    laid.map.push_back(double(k * Laid::MAP_STEP));
  return laid;
}

// One dropout in each program's data block: 6 to 36 dB down for 1 to 30 ms,
// its edges 0.5 ms long, at a random place.
void dropouts(Laid& laid, const Tape& tape, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<float>& y = laid.sound.samples;
  for (const Source& s : tape.sources) {
    const double db = 6 + 30 * unit(random);
    const double length = (1 + 29 * unit(random)) / 1000 * 44100;
    const double from =
        laid.at(double(s.data_from)) +
        unit(random) * std::max(0.0, laid.at(double(s.to)) - laid.at(double(s.data_from)) - length);
    const double g = std::pow(10.0, -db / 20);
    const double edge = 0.0005 * 44100;
    for (auto n = size_t(std::max(0.0, from - edge));
         n < std::min(y.size(), size_t(from + length + edge)); ++n) {
      const double t = double(n);
      double w = 1;
      if (t < from) w = 0.5 - 0.5 * std::cos(PI * (t - from + edge) / edge);
      if (t > from + length) w = 0.5 + 0.5 * std::cos(PI * (t - from - length) / edge);
      y[n] *= float(1 - (1 - g) * w);
    }
  }
}

// The samples scaled so that their peak is `peak` of full scale.
void peak_at(Laid& laid, double peak) {
  float top = 0;
  for (float v : laid.sound.samples) top = std::max(top, std::fabs(v));
  if (top > 0)
    for (float& v : laid.sound.samples) v *= float(peak / top);
}

// White Gaussian noise over the whole band, `snr_db` below the signal's power.
void white(Laid& laid, double snr_db, unsigned seed) {
  laid.sound = add_noise(laid.sound, snr_db, seed);
}

// Through sox: to `format` with `options` (a codec's quality or bit rate), and
// read back as the decoder would read it.
void through_sox(Laid& laid, const TempDir& dir, const std::string& format,
                 const std::vector<std::string>& options) {
  for (float& v : laid.sound.samples) v = std::clamp(v, -1.0f, 1.0f);
  const std::string in = dir / "in.wav";
  const std::string out = dir / ("out." + format);
  write_sound(in, laid.sound, true);
  std::vector<std::string> args = {"-R", in};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(out);
  sox(args);
  Sound back = read_sound(out);
  if (back.channels != 1) throw std::runtime_error("sox made more than one channel");
  laid.sound.samples = std::move(back.samples);
}

// The tape as tapetone wrote it (8-bit levels 0 and 240) at 0.7 of full
// scale, as a user would give it to a codec.
Laid as_written(const Tape& tape, std::mt19937& random) {
  Laid laid = unchanged(tape.sound);
  const float gain = random() % 2 == 1 ? 0.7f : -0.7f;
  for (float& v : laid.sound.samples) v *= gain;
  return laid;
}

TapeChannel plain(std::mt19937& random) {
  TapeChannel c;
  c.invert = random() % 2 == 1;
  return c;
}

// A family: what it does to a tape, at each of its strengths; which tapes it
// takes; and how many seeds each strength runs.
struct Family {
  const char* set;
  const char* name;
  std::vector<std::string> strengths;
  enum { grid, held, joined, joined_tuning } tapes;
  int seeds;
  std::function<Laid(const Tape&, int strength, std::mt19937&, const TempDir&)> make;
  // A grid family on the grid's tapes: its place in the grid, whose seeds it
  // runs (the grid's own recordings); -1 for the others.
  int grid_family = -1;
};

// Codecs over a dropout in each data block (Ogg Vorbis quality 1 to 4, MP3
// 48 to 192 kbit/s), and white noise with wow (1 to 2%) and a dropout: the
// held-out rows and the tuning rows of the same families, on other tapes and
// seeds.
Laid ogg_over_dropout(const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
  Laid laid = as_written(tape, random);
  dropouts(laid, tape, random);
  through_sox(laid, dir, "ogg", {"-C", std::to_string(s + 1)});
  return laid;
}

Laid mp3_over_dropout(const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
  const int kbit[] = {48, 64, 96, 128, 192};
  Laid laid = as_written(tape, random);
  dropouts(laid, tape, random);
  through_sox(laid, dir, "mp3", {"-C", std::to_string(kbit[s])});
  return laid;
}

Laid noise_wow_dropout(const Tape& tape, int s, std::mt19937& random, const TempDir&) {
  const double snr[] = {12, 10, 8, 6};
  TapeChannel c = plain(random);
  c.wow = 0.01 + 0.01 * std::uniform_real_distribution<double>()(random);
  Laid laid = lay_through(tape.sound, c, unsigned(random()));
  dropouts(laid, tape, random);
  white(laid, snr[s], unsigned(random()));
  return laid;
}

const std::vector<Family>& families() {
  static const std::vector<Family> all = [] {
    std::vector<Family> f;
    const auto& grid = channel_families();
    // The hearing grid's families: on its tapes and its first seeds (tuning),
    // and on the held-out tapes at seeds it never ran.
    for (size_t k = 0; k < grid.size(); ++k) {
      for (int held = 0; held < 2; ++held) {
        f.push_back({held ? "held-out" : "tuning", grid[k].name, grid[k].strengths,
                     held ? Family::held : Family::grid, held ? 2 : 4,
                     [k](const Tape& tape, int s, std::mt19937& random, const TempDir&) {
                       const TapeChannel c = channel_families()[k].make(s, random);
                       return lay_through(tape.sound, c, unsigned(random()));
                     },
                     held ? -1 : int(k)});
      }
    }
    // The hearing table's codecs, at 0.7 of full scale.
    f.push_back({"tuning",
                 "ogg",
                 {"q1", "q2", "q3", "q4", "q5"},
                 Family::grid,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   Laid laid = as_written(tape, random);
                   through_sox(laid, dir, "ogg", {"-C", std::to_string(s + 1)});
                   return laid;
                 }});
    f.push_back({"tuning",
                 "mp3",
                 {"32", "48", "64", "128"},
                 Family::grid,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   const int kbit[] = {32, 48, 64, 128};
                   Laid laid = as_written(tape, random);
                   through_sox(laid, dir, "mp3", {"-C", std::to_string(kbit[s])});
                   return laid;
                 }});
    // Held out: codecs at 0.7 of full scale, alone and with a dropout in
    // each data block, which they smear.
    f.push_back({"held-out",
                 "ogg",
                 {"q1", "q2", "q3", "q4"},
                 Family::held,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   Laid laid = as_written(tape, random);
                   through_sox(laid, dir, "ogg", {"-C", std::to_string(s + 1)});
                   return laid;
                 }});
    // Over the noise floor of a recording: white noise 30 dB under the
    // signal, at 0.7 of full scale (-44 dBFS) and at 0.35 (-50 dBFS): a
    // codec's quiet is no longer digital silence.
    f.push_back({"held-out",
                 "ogg+floor",
                 {"q2 0.7", "q3 0.7", "q4 0.7", "q2 0.35", "q3 0.35", "q4 0.35"},
                 Family::held,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   Laid laid = as_written(tape, random);
                   const float level = s < 3 ? 1.0f : 0.5f;
                   std::normal_distribution<double> noise(0.0, level * std::pow(10.0, -44.0 / 20));
                   std::mt19937 hiss{unsigned(random())};
                   for (float& v : laid.sound.samples) v = v * level + float(noise(hiss));
                   through_sox(laid, dir, "ogg", {"-C", std::to_string(2 + s % 3)});
                   return laid;
                 }});
    f.push_back(
        {"held-out", "ogg+dropout", {"q1", "q2", "q3", "q4"}, Family::held, 4, ogg_over_dropout});
    f.push_back({"held-out",
                 "mp3+dropout",
                 {"48", "64", "96", "128", "192"},
                 Family::held,
                 4,
                 mp3_over_dropout});
    // White noise with wow (1 to 2%) and a dropout in each data block.
    f.push_back({"held-out",
                 "noise+wow+dropout",
                 {"12dB", "10dB", "8dB", "6dB"},
                 Family::held,
                 4,
                 noise_wow_dropout});
    // A codec over the measured tape channel with noise, speed, a low-pass
    // and a dropout in each data block.
    f.push_back({"held-out",
                 "mix",
                 {"ogg q3", "ogg q2", "mp3 96"},
                 Family::held,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   std::uniform_real_distribution<double> unit(0.0, 1.0);
                   TapeChannel c = measured_channel(random);
                   c.speed = 1 + (unit(random) < 0.5 ? -1 : 1) * 0.1 * unit(random);
                   c.low_pass = 4000 + 3000 * unit(random);
                   Laid laid = lay_through(tape.sound, c, unsigned(random()));
                   dropouts(laid, tape, random);
                   white(laid, 8 + 12 * unit(random), unsigned(random()));
                   peak_at(laid, 0.7);
                   if (s < 2)
                     through_sox(laid, dir, "ogg", {"-C", s == 0 ? "3" : "2"});
                   else
                     through_sox(laid, dir, "mp3", {"-C", "96"});
                   return laid;
                 }});
    // Files that tapetone wrote, joined back to back (sox a.wav b.wav c.wav):
    // the next file's leader follows a block's last cycle at once.
    f.push_back({"held-out",
                 "joined",
                 {"clean", "noise 12dB", "ogg q4", "mp3 128"},
                 Family::joined,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   Laid laid = as_written(tape, random);
                   if (s == 1) white(laid, 12, unsigned(random()));
                   if (s == 2) through_sox(laid, dir, "ogg", {"-C", "4"});
                   if (s == 3) through_sox(laid, dir, "mp3", {"-C", "128"});
                   return laid;
                 }});
    // Peaky halves: a high-pass that lets each half fade soon after its
    // crossing (85 us at 1,900 Hz), the rest of the peaky tape's channel as
    // measured but without its clicks.
    f.push_back({"held-out",
                 "peaky",
                 {"1200Hz", "1900Hz", "2500Hz"},
                 Family::held,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir&) {
                   const double hp[] = {1200, 1900, 2500};
                   TapeChannel c = measured_channel(random);
                   c.high_pass = hp[s], c.low_pass = 7300, c.clicks_per_minute = 0;
                   return lay_through(tape.sound, c, unsigned(random()));
                 }});
    // Files joined back to back on the tuning set's own tapes (two and four
    // files): as tapetone wrote them (8-bit levels), as 16-bit samples at
    // 0.4 of full scale, through Ogg Vorbis and with white noise.
    f.push_back({"tuning",
                 "joined",
                 {"8-bit", "16-bit 0.4", "ogg q3", "noise 10dB"},
                 Family::joined_tuning,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   Laid laid = s == 0 ? unchanged(tape.sound) : as_written(tape, random);
                   if (s == 1)
                     for (float& v : laid.sound.samples)
                       v = std::round(v / 0.7f * 0.4f * 32767) / 32767;
                   if (s == 2) through_sox(laid, dir, "ogg", {"-C", "3"});
                   if (s == 3) white(laid, 10, unsigned(random()));
                   return laid;
                 }});
    // Peaky halves on the tuning set's tapes and seeds, at other high-passes
    // than the held-out set's.
    f.push_back({"tuning",
                 "peaky",
                 {"1500Hz", "2200Hz"},
                 Family::grid,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir&) {
                   const double hp[] = {1500, 2200};
                   TapeChannel c = measured_channel(random);
                   c.high_pass = hp[s], c.low_pass = 7300, c.clicks_per_minute = 0;
                   return lay_through(tape.sound, c, unsigned(random()));
                 }});
    // A machine whose cycles sit off the nominal ratio: short cycles 0.52 to
    // 0.56 of a long one, a short half after a long one 19 to 23% longer,
    // jitter 0.9 to 1.1%, wow 0.3%, flutter 0.5 to 0.6%.
    f.push_back({"held-out",
                 "off-ratio",
                 {"0.52", "0.54", "0.56"},
                 Family::held,
                 4,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir&) {
                   std::uniform_real_distribution<double> unit(0.0, 1.0);
                   const double ratio[] = {0.52, 0.54, 0.56};
                   TapeChannel c = plain(random);
                   c.short_stretch = ratio[s] / 0.5;
                   c.smear = 0.19 + 0.04 * unit(random);
                   c.jitter = 0.009 + 0.002 * unit(random);
                   c.wow = 0.003, c.flutter = 0.005 + 0.001 * unit(random);
                   c.snr_db = 30 + 10 * unit(random);
                   return lay_through(tape.sound, c, unsigned(random()));
                 }});
    // Tuning rows of the held-out set's codec and off-ratio families, on the
    // long programs of the held-out tapes but at seeds the held-out set never
    // runs (its seeds start at 50000): what the margins for a codec's long
    // tails and for cycles off the nominal ratio are chosen on.
    // A new user's check: three programs through Ogg Vorbis at quality 2, 3
    // and 4, at 0.7 of full scale, each of the six tapes.
    f.push_back({"tuning",
                 "ogg-user",
                 {"q2", "q3", "q4"},
                 Family::held,
                 3,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   Laid laid = as_written(tape, random);
                   through_sox(laid, dir, "ogg", {"-C", std::to_string(s + 2)});
                   return laid;
                 }});
    f.push_back({"tuning",
                 "ogg+floor",
                 {"q2 0.35", "q3 0.35", "q4 0.35", "q2 0.5", "q3 0.5"},
                 Family::held,
                 3,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir& dir) {
                   const double levels[] = {0.5, 0.5, 0.5, 0.714, 0.714};
                   Laid laid = as_written(tape, random);
                   const auto level = float(levels[s]);
                   std::normal_distribution<double> noise(0.0, level * std::pow(10.0, -44.0 / 20));
                   std::mt19937 hiss{unsigned(random())};
                   for (float& v : laid.sound.samples) v = v * level + float(noise(hiss));
                   through_sox(laid, dir, "ogg", {"-C", std::to_string(2 + s % 3)});
                   return laid;
                 }});
    f.push_back({"tuning",
                 "off-ratio",
                 {"0.53", "0.55", "0.56"},
                 Family::held,
                 3,
                 [](const Tape& tape, int s, std::mt19937& random, const TempDir&) {
                   std::uniform_real_distribution<double> unit(0.0, 1.0);
                   const double ratio[] = {0.53, 0.55, 0.56};
                   TapeChannel c = plain(random);
                   c.short_stretch = ratio[s] / 0.5;
                   c.smear = 0.19 + 0.04 * unit(random);
                   c.jitter = 0.009 + 0.002 * unit(random);
                   c.wow = 0.003, c.flutter = 0.005 + 0.001 * unit(random);
                   c.snr_db = 30 + 10 * unit(random);
                   return lay_through(tape.sound, c, unsigned(random()));
                 }});
    // Tuning rows of the held-out set's dropout families, on the grid's tapes
    // and seeds of their own: codecs over a dropout in each data block, and
    // white noise with wow and a dropout (where a codec or noise makes
    // crossings of its own inside the dropout).
    f.push_back(
        {"tuning", "ogg+dropout", {"q1", "q2", "q3", "q4"}, Family::grid, 4, ogg_over_dropout});
    f.push_back({"tuning",
                 "mp3+dropout",
                 {"48", "64", "96", "128", "192"},
                 Family::grid,
                 4,
                 mp3_over_dropout});
    f.push_back({"tuning",
                 "noise+wow+dropout",
                 {"12dB", "10dB", "8dB", "6dB"},
                 Family::grid,
                 4,
                 noise_wow_dropout});
    return f;
  }();
  return all;
}

struct Tally {
  int programs = 0, ok = 0, damaged = 0, exact = 0, missing = 0, wrong_ok = 0, outside = 0;

  void add(const Tally& t) {
    programs += t.programs, ok += t.ok, damaged += t.damaged, exact += t.exact;
    missing += t.missing, wrong_ok += t.wrong_ok, outside += t.outside;
  }
};

void print_row(const std::string& set, const std::string& family, const std::string& strength,
               const Tally& t) {
  std::printf("%-9s %-18s %-10s %8d %6d %8d %6d %8d %9d %8d\n", set.c_str(), family.c_str(),
              strength.c_str(), t.programs, t.ok, t.damaged, t.exact, t.missing, t.wrong_ok,
              t.outside);
}

// What one recording gave.
struct Result {
  Tally tally;
  std::string broken;
};

// Matches each program heard to the program on the tape where its leader
// began, and counts.
Result count(const std::vector<decode::Program>& programs, const std::vector<Source>& sources,
             const std::function<double(double)>& at_of, int rate, const std::string& where) {
  Result r;
  std::vector<int> heard(sources.size(), 0);
  std::vector<bool> exact(sources.size(), false);
  for (const decode::Program& p : programs) {
    const double at = p.offset * rate;
    int match = -1;
    for (size_t k = 0; k < sources.size(); ++k)
      if (at + 4410 >= at_of(double(sources[k].from)) && at < at_of(double(sources[k].to)))
        match = int(k);
    if (match < 0) {
      if (p.ok) ++r.tally.wrong_ok, r.broken += "wrong ok from nowhere: " + where + "\n";
      continue;
    }
    const Bytes& expected = sources[size_t(match)].expected;
    const std::string wrong = broken_promise(p, expected);
    if (!p.ok && p.image == expected) exact[size_t(match)] = true;
    int& h = heard[size_t(match)];
    h = std::max(h, p.ok && wrong.empty() ? 2 : 1);
    if (!wrong.empty()) {
      ++(p.ok ? r.tally.wrong_ok : r.tally.outside);
      r.broken += (p.ok ? "wrong ok: " : "wrong outside: ") + where + ": program " +
                  std::to_string(match) + ": " + wrong.substr(0, 300) + "\n";
    }
  }
  for (size_t k = 0; k < heard.size(); ++k) {
    r.tally.ok += heard[k] == 2 ? 1 : 0;
    r.tally.damaged += heard[k] == 1 ? 1 : 0;
    r.tally.exact += heard[k] == 1 && exact[k] ? 1 : 0;
    r.tally.missing += heard[k] == 0 ? 1 : 0;
  }
  r.tally.programs = int(sources.size());
  return r;
}

// The recordings of fixtures/verdicts/, each with the images recorded on it.
Result fixture(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".bin") names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  std::string recording;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().stem() == "recording") recording = entry.path().string();
  const Sound sound = read_sound(recording);
  const std::vector<decode::Program> programs = hear_samples(sound.samples, sound.rate);
  // Matched by name, address and length: where each program lies is not recorded.
  Result r;
  const std::string where = "fixture " + std::filesystem::path(folder).filename().string();
  for (const std::string& name : names) {
    const Source source{read_file(name), 0, size_t(1) << 40, 0};
    std::vector<decode::Program> mine;
    for (const decode::Program& p : programs)
      if (p.image.size() >= size_t(HEADER_FILL_AT) &&
          std::equal(source.expected.begin() + HEADER_NAME_AT,
                     source.expected.begin() + HEADER_FILL_AT, p.image.begin() + HEADER_NAME_AT))
        mine.push_back(p);
    const Result one = count(
        mine, {source}, [](double t) { return t; }, sound.rate, where);
    r.tally.add(one.tally);
    r.broken += one.broken;
  }
  return r;
}

// FNV-1a: the same on every build.
uint32_t name_hash(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

int option(int argc, char** argv, const char* name, int otherwise) {
  for (int k = 1; k + 1 < argc; k += 2)
    if (!std::strcmp(argv[k], name)) return std::atoi(argv[k + 1]);
  return otherwise;
}

std::string text_option(int argc, char** argv, const char* name) {
  for (int k = 1; k + 1 < argc; k += 2)
    if (!std::strcmp(argv[k], name)) return argv[k + 1];
  return "";
}

// Whether each program on the tape was heard ok and exact, and its margin
// (matched as count matches them); -1 where it was not.
std::vector<double> margins_heard(const std::vector<decode::Program>& programs,
                                  const std::vector<Source>& sources, int rate) {
  std::vector<double> margin(sources.size(), -1);
  for (const decode::Program& p : programs) {
    const double at = p.offset * rate;
    for (size_t k = 0; k < sources.size(); ++k)
      if (at + 4410 >= double(sources[k].from) && at < double(sources[k].to) && p.ok &&
          broken_promise(p, sources[k].expected).empty())
        margin[k] = std::max(margin[k], p.margin);
  }
  return margin;
}

// Whether a program's margin tells how near it was to failing: the held-out
// tapes (at seeds the held-out set never runs) made worse a step at a time,
// the same noise, the same dropout, the same codec's input at each step: of
// the programs ok at one step, by their margin there, how many fail at the
// next. Prints the table docs/decoder.md shows.
int ladder(const HeldTapes& held, int jobs) {
  struct Step {
    const char* ladder;
    std::vector<std::string> steps;
    std::function<Laid(const Tape&, int step, unsigned seed, const TempDir&)> make;
  };
  const std::vector<Step> ladders = {
      {"noise",
       {"14dB", "12dB", "10dB", "8dB", "7dB", "6dB", "5dB", "4dB"},
       [](const Tape& tape, int k, unsigned seed, const TempDir&) {
         const double snr[] = {14, 12, 10, 8, 7, 6, 5, 4};
         std::mt19937 random(seed);
         Laid laid = as_written(tape, random);
         white(laid, snr[k], seed);
         return laid;
       }},
      {"dropout depth",
       {"12dB", "18dB", "24dB", "30dB", "36dB", "42dB"},
       [](const Tape& tape, int k, unsigned seed, const TempDir&) {
         std::mt19937 random(seed);
         Laid laid = as_written(tape, random);
         std::vector<float>& y = laid.sound.samples;
         const double g = std::pow(10.0, -(12 + 6 * k) / 20.0);
         for (const Source& src : tape.sources) {
           const size_t length = 441 + random() % 882;  // 10 to 30 ms
           const size_t from = src.data_from + random() % (src.to - src.data_from - length);
           for (size_t n = from; n < from + length && n < y.size(); ++n) y[n] *= float(g);
         }
         white(laid, 30, seed);
         return laid;
       }},
      {"ogg quality at 0.35",
       {"q5", "q4", "q3", "q2", "q1"},
       [](const Tape& tape, int k, unsigned seed, const TempDir& dir) {
         std::mt19937 random(seed);
         Laid laid = as_written(tape, random);
         std::normal_distribution<double> noise(0.0, 0.5 * std::pow(10.0, -44.0 / 20));
         std::mt19937 hiss{seed};
         for (float& v : laid.sound.samples) v = v * 0.5f + float(noise(hiss));
         through_sox(laid, dir, "ogg", {"-C", std::to_string(5 - k)});
         return laid;
       }},
  };
  const double bounds[] = {1, 2, 3, 4};
  constexpr int BUCKETS = 5;
  std::mutex counting;
  std::map<std::string, std::array<std::array<int, 2>, BUCKETS>> table;
  struct Job {
    size_t ladder;
    int seed;
  };
  std::vector<Job> work;
  for (size_t l = 0; l < ladders.size(); ++l)
    for (int seed = 0; seed < 12; ++seed) work.push_back({l, seed});
  std::atomic<size_t> next = 0;
  auto worker = [&] {
    for (size_t j; (j = next++) < work.size();) {
      const Step& step = ladders[work[j].ladder];
      const Tape& tape = held.apart[size_t(work[j].seed) % held.apart.size()];
      const unsigned seed = 7000 + unsigned(work[j].seed);
      std::vector<std::vector<double>> heard;
      for (int k = 0; k < int(step.steps.size()); ++k) {
        TempDir dir;
        const Laid laid = step.make(tape, k, seed, dir);
        heard.push_back(
            margins_heard(hear_samples(laid.sound.samples, laid.sound.rate), tape.sources, 44100));
      }
      std::lock_guard<std::mutex> lock(counting);
      auto& row = table[step.ladder];
      for (size_t k = 0; k + 1 < heard.size(); ++k)
        for (size_t p = 0; p < heard[k].size(); ++p) {
          if (heard[k][p] < 0) continue;
          const int bucket =
              int(std::upper_bound(std::begin(bounds), std::end(bounds), heard[k][p]) -
                  std::begin(bounds));
          ++row[size_t(bucket)][0];
          row[size_t(bucket)][1] += heard[k + 1][p] < 0 ? 1 : 0;
        }
      std::fprintf(stderr, "\r%zu of %zu", j + 1, work.size());
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < jobs; ++k) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  std::fprintf(stderr, "\n");
  const char* names[BUCKETS] = {"below 1", "1 to 2", "2 to 3", "3 to 4", "4 or more"};
  std::printf("%-22s %-10s %8s %8s\n", "made worse by", "margin", "ok", "fail next");
  for (const auto& [name, row] : table)
    for (int b = 0; b < BUCKETS; ++b)
      std::printf("%-22s %-10s %8d %8d\n", name.c_str(), names[b], row[size_t(b)][0],
                  row[size_t(b)][1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only_set = text_option(argc, argv, "--set");
  const std::string only_family = text_option(argc, argv, "--family");
  const std::string dump = text_option(argc, argv, "--dump");
  const int scale = std::max(1, option(argc, argv, "--seeds", 2));
  const int jobs = std::max(1, option(argc, argv, "--jobs", 4));
  const bool rows = option(argc, argv, "--rows", 0) != 0;
  const bool dump_exact = option(argc, argv, "--dump-exact", 0) != 0;

  const HeldTapes held = held_out_tapes();
  if (option(argc, argv, "--ladder", 0) != 0) return ladder(held, jobs);
  const std::vector<Tape> grid = grid_tapes();
  const std::vector<Tape> joined_tuning = joined_tuning_tapes();

  // Every recording to make: a family's strength at a seed.
  struct Job {
    size_t family;
    int strength;
    int seed;
    Result result;
  };
  std::vector<Job> work;
  const std::vector<Family>& all = families();
  for (size_t f = 0; f < all.size(); ++f) {
    if (!only_set.empty() && only_set != all[f].set) continue;
    if (!only_family.empty() && only_family != all[f].name) continue;
    for (int s = 0; s < int(all[f].strengths.size()); ++s)
      for (int seed = 0; seed < all[f].seeds * scale; ++seed) work.push_back({f, s, seed, {}});
  }
  std::atomic<size_t> next{0};
  std::mutex dumping;
  auto worker = [&] {
    for (size_t j; (j = next++) < work.size();) {
      Job& job = work[j];
      const Family& family = all[job.family];
      const bool held_out = std::string(family.set) == "held-out";
      const std::vector<Tape>& tapes = family.tapes == Family::grid            ? grid
                                       : family.tapes == Family::joined        ? held.joined
                                       : family.tapes == Family::joined_tuning ? joined_tuning
                                                                               : held.apart;
      // Held-out seeds start where no tuning run goes.
      const int seed = job.seed + (held_out ? 50000 : 0);
      const Tape& tape = tapes[size_t(seed) % tapes.size()];
      // The grid's own recordings for its families on its tapes; else drawn
      // from the set's and the family's names, so that a family added leaves
      // the others' recordings as they were.
      std::mt19937 random(family.grid_family >= 0
                              ? unsigned(1000003 * size_t(family.grid_family) +
                                         1009 * size_t(job.strength) + unsigned(seed))
                              : unsigned(name_hash(std::string(family.set) + "/" + family.name) +
                                         1009 * size_t(job.strength) + unsigned(seed)));
      const std::string where = std::string(family.set) + " " + family.name + " " +
                                family.strengths[size_t(job.strength)] + " seed " +
                                std::to_string(seed);
      try {
        TempDir dir;
        const Laid laid = family.make(tape, job.strength, random, dir);
        const std::vector<decode::Program> programs =
            hear_samples(laid.sound.samples, laid.sound.rate);
        job.result = count(
            programs, tape.sources, [&](double t) { return laid.at(t); }, laid.sound.rate, where);
        if ((!job.result.broken.empty() || (dump_exact && job.result.tally.exact > 0)) &&
            !dump.empty()) {
          std::lock_guard<std::mutex> lock(dumping);
          std::string name = std::string(family.set) + "-" + family.name + "-" +
                             std::to_string(job.strength) + "-" + std::to_string(seed);
          std::replace(name.begin(), name.end(), '+', '_');
          Sound out = laid.sound;
          write_sound(dump + "/" + name + ".wav", out);
          for (size_t k = 0; k < tape.sources.size(); ++k)
            write_file(dump + "/" + name + "-" + std::to_string(k) + ".bin",
                       tape.sources[k].expected);
        }
      } catch (const std::exception& e) {
        job.result.broken = "failed to make " + where + ": " + e.what() + "\n";
        job.result.tally.missing = job.result.tally.programs = int(tape.sources.size());
      }
      std::fprintf(stderr, "\r%zu of %zu", j + 1, work.size());
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < jobs; ++k) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  std::fprintf(stderr, "\n");

  std::printf("%-9s %-18s %-10s %8s %6s %8s %6s %8s %9s %8s\n", "set", "family", "strength",
              "programs", "ok", "damaged", "exact", "missing", "wrong-ok", "outside");
  std::map<std::string, Tally> sets;
  std::string broken;
  size_t j = 0;
  for (size_t f = 0; f < all.size(); ++f) {
    Tally family_tally;
    bool any = false;
    for (int s = 0; s < int(all[f].strengths.size()); ++s) {
      Tally row;
      for (; j < work.size() && work[j].family == f && work[j].strength == s; ++j) {
        row.add(work[j].result.tally);
        broken += work[j].result.broken;
        any = true;
      }
      if (rows && any) print_row(all[f].set, all[f].name, all[f].strengths[size_t(s)], row);
      family_tally.add(row);
    }
    if (!any) continue;
    print_row(all[f].set, all[f].name, rows ? "all" : "", family_tally);
    sets[all[f].set].add(family_tally);
  }
  // The recordings that broke the promise once belong to the tuning set.
  if ((only_set.empty() || only_set == "tuning") &&
      (only_family.empty() || only_family == "fixtures")) {
    Tally fixtures;
    for (const char* name :
         {"noise-wow-dropout", "mp3-dropout-1", "mp3-dropout-2", "dropout-then-quiet", "ogg-q3"}) {
      const Result r = fixture(std::string(TAPETONE_FIXTURES_DIR) + "/verdicts/" + name);
      if (rows) print_row("tuning", "fixtures", name, r.tally);
      fixtures.add(r.tally);
      broken += r.broken;
    }
    print_row("tuning", "fixtures", rows ? "all" : "", fixtures);
    sets["tuning"].add(fixtures);
  }
  for (const auto& [set, tally] : sets) print_row(set, "all", "", tally);
  std::printf("%s", broken.c_str());
  int failures = 0;
  for (const auto& [set, tally] : sets) failures += tally.wrong_ok + tally.outside;
  return failures > 0 ? 1 : 0;
}
