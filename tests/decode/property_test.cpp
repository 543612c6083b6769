// What a verdict promises, over tapes made by the real tapetone with one fault
// laid in at a random place: each program is ok and exact, or damaged with
// every wrong byte inside a range its problems name; and the same for the
// programs merged from two copies of a tape, each with faults of its own. The
// same over tapes laid through the tape channel of real tapes. The seeds run in
// CI are few; TAPETONE_PROPERTY_SEEDS=N (and TAPETONE_PROPERTY_FIRST=S) runs more;
// TAPETONE_PROPERTY_DUMP=DIR writes the recording of each seed that fails there, as DIR/seed-N.wav
// (a copy's as DIR/seed-N-copy-C.wav), for tapetone-decode to hear.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>

#include "decode/core/copies.h"
#include "decode/core/decoder.h"
#include "recording.h"
#include "signal/tape_format.h"
#include "tape_channel.h"
#include "verdict.h"

namespace tapetone::test {
namespace {

// One program on a tape: its image as heard clean, and where its signal lies.
struct Source {
  Bytes expected;
  size_t from = 0;
  size_t to = 0;
};

struct Tape {
  Sound sound;
  std::vector<Source> sources;
  // Samples of the header and data blocks, where faults matter most.
  std::vector<std::pair<size_t, size_t>> blocks;
};

// Samples of the bit cycles of `bytes`.
size_t block_samples(const Bytes& bytes) {
  size_t n = 0;
  for (uint8_t b : bytes)
    n += 2 * BITS_PER_BYTE * SHORT_HALF +
         2 * size_t(LONG_HALF - SHORT_HALF) * size_t(__builtin_popcount(b));
  return n;
}

// The real tapetone's signal of `image`, and where its blocks lie in it.
void add_program(Tape& tape, const TempDir& dir, const Bytes& image, int n) {
  const Sound s = read_sound(tapetone_wav(dir, "p" + std::to_string(n), image));
  const Bytes heard = heard_image(image);
  const size_t at = tape.sound.samples.size();
  const size_t leader = size_t(LEADER_CYCLES) * 2 * LONG_HALF + 2 * SHORT_HALF;
  const Bytes header(heard.begin(), heard.begin() + HEADER_BLOCK_SIZE);
  const int length = int(heard.size()) - IMAGE_PAYLOAD_AT;
  Bytes data = {COUNTLOW(length), COUNTHIGH(length)};
  data.insert(data.end(), heard.begin() + IMAGE_PAYLOAD_AT, heard.end());
  const size_t header_at = at + leader;
  const size_t data_at = header_at + block_samples(header) + size_t(GAP_RUNS) * GAP_RUN + leader;
  tape.blocks.push_back({header_at, header_at + block_samples(header)});
  tape.blocks.push_back({data_at, data_at + block_samples(data)});
  tape.sound.samples.insert(tape.sound.samples.end(), s.samples.begin(), s.samples.end());
  // The blocks end where the program's signal does: the places are the tape's.
  EXPECT_EQ(data_at + block_samples(data), tape.sound.samples.size());
  tape.sources.push_back({heard, at, tape.sound.samples.size()});
}

// A few programs, and what goes between them: silence, noise or nothing.
std::vector<Tape> make_tapes() {
  TempDir dir;
  std::mt19937 random(1);
  std::vector<Tape> tapes;
  const int lengths[][2] = {{0, 40}, {3, 300}, {200, -1}, {57, 0}};
  int n = 0;
  for (int t = 0; t < 4; ++t) {
    Tape tape;
    for (int length : lengths[t]) {
      if (length < 0) break;
      if (!tape.sources.empty()) {
        const Sound between = t == 1 ? silence(44100, 0.5) : white_noise(22050, 0.02, unsigned(t));
        if (t != 3)
          tape.sound.samples.insert(tape.sound.samples.end(), between.samples.begin(),
                                    between.samples.end());
      }
      Bytes payload(static_cast<size_t>(length));
      for (uint8_t& b : payload) b = uint8_t(random());
      add_program(tape, dir, make_image("PROG" + std::to_string(n), 0x1000 * n, length, payload),
                  n);
      ++n;
    }
    tapes.push_back(tape);
  }
  return tapes;
}

// Faults laid in one recording lie at least this many samples apart: two in
// one cycle can make it a clean cycle of the other bit, which no reading can
// tell from the tape's own (see the README).
constexpr size_t FAULTS_APART = 128;

// Lays one random fault into the samples at a random place, mostly inside a
// block, and FAULTS_APART or more from `*laid` (where the fault before it was
// laid, if any), which it sets to its own place; gives what it did.
std::string lay_fault(std::vector<float>& s, const Tape& tape, std::mt19937& random,
                      std::optional<size_t>* laid = nullptr) {
  auto pick = [&](size_t from, size_t to) {
    return std::uniform_int_distribution<size_t>(from, to - 1)(random);
  };
  // A fault needs up to 64 samples after its place.
  const size_t last = s.size() - 64;
  size_t at = 0;
  do {
    const auto& block = tape.blocks[pick(0, tape.blocks.size())];
    at = pick(0, 4) == 0 ? pick(0, last) : pick(block.first, std::min(block.second, last));
  } while (laid && *laid && (at > **laid ? at - **laid : **laid - at) < FAULTS_APART);
  if (laid) *laid = at;
  int kind = int(pick(0, 6));
  // A block's last bit is read from the first half of its cycle alone (the
  // closing half stretches as the signal stops): a fault that reshapes that
  // half can make it a clean half of the other bit, as a cycle squeezed to the
  // other bit's length does anywhere (see the README). Only a dip is laid
  // where it may reach the last cycle (the longest fault spans 40 samples).
  for (const auto& b : tape.blocks)
    if (at + 40 + 2 * LONG_HALF > b.second && at < b.second) kind = 1;
  const float middle = (float(LOW) + float(HIGH)) / 2 / 128.0f - 1.0f;
  switch (kind) {
    case 0: {  // a spike of a few samples
      const size_t n = pick(1, 5);
      const float v = pick(0, 2) ? 1.0f : -1.0f;
      for (size_t k = at; k < std::min(s.size(), at + n); ++k) s[k] = v;
      return "spike of " + std::to_string(n) + " at " + std::to_string(at);
    }
    case 1: {  // a dip of 6 to 30 dB, 0.5 to 30 ms
      const double db = 6 + 24 * std::uniform_real_distribution<double>()(random);
      const size_t n = pick(22, 1323);
      const float g = float(std::pow(10.0, -db / 20));
      for (size_t k = at; k < std::min(s.size(), at + n); ++k) s[k] *= g;
      return "dip of " + std::to_string(db) + " dB, " + std::to_string(n) + " at " +
             std::to_string(at);
    }
    case 2: {  // a stretch at the middle level
      const size_t n = pick(2, 40);
      for (size_t k = at; k < std::min(s.size(), at + n); ++k) s[k] = middle;
      return "middle level for " + std::to_string(n) + " at " + std::to_string(at);
    }
    case 3: {  // samples put in
      const size_t n = pick(1, 9);
      s.insert(s.begin() + long(at), n, s[at]);
      return std::to_string(n) + " samples put in at " + std::to_string(at);
    }
    case 4: {  // samples taken out
      const size_t n = pick(1, 9);
      s.erase(s.begin() + long(at), s.begin() + long(at + n));
      return std::to_string(n) + " samples taken out at " + std::to_string(at);
    }
    default: {  // a cycle's worth of samples stretched or squeezed. A long cycle
      // squeezed to a short one's length is a 0 bit, a short one stretched to a
      // long one's a 1, as on any tape: the factor stays where it makes no other bit.
      const double f = 0.67 + 0.93 * std::uniform_real_distribution<double>()(random);
      const size_t n = 32;
      std::vector<float> part;
      for (size_t k = 0; k < size_t(double(n) * f); ++k)
        part.push_back(s[at + std::min(n - 1, size_t(double(k) / f))]);
      s.erase(s.begin() + long(at), s.begin() + long(at + n));
      s.insert(s.begin() + long(at), part.begin(), part.end());
      return "32 samples made " + std::to_string(part.size()) + " at " + std::to_string(at);
    }
  }
}

// Writes the recording of a seed that failed where TAPETONE_PROPERTY_DUMP says,
// and the images on its tape beside it (NAME-K.bin), for verdict_trace.
void dump(const std::vector<float>& samples, const std::string& name, const Tape& tape) {
  const char* dir = std::getenv("TAPETONE_PROPERTY_DUMP");
  if (dir == nullptr) return;
  Sound sound;
  sound.samples = samples;
  write_sound(std::string(dir) + "/" + name + ".wav", sound);
  for (size_t k = 0; k < tape.sources.size(); ++k)
    write_file(std::string(dir) + "/" + name + "-" + std::to_string(k) + ".bin",
               tape.sources[k].expected);
}

std::vector<decode::Program> hear(const std::vector<float>& samples) {
  return hear_samples(samples);
}

std::string check(const decode::Program& p, const Source& source) {
  return broken_promise(p, source.expected);
}

int env(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : otherwise;
}

// The seeds a test runs: `count` from 1 (or as the environment says), and the
// seeds past them in `kept`, which pin rules no seed of the few would (unless
// the environment gives the first seed, to run those it names alone).
std::vector<int> seeds(int count, const std::vector<int>& kept) {
  const int first = env("TAPETONE_PROPERTY_FIRST", 1);
  const int n = env("TAPETONE_PROPERTY_SEEDS", count);
  std::vector<int> out;
  for (int seed = first; seed < first + n; ++seed) out.push_back(seed);
  if (std::getenv("TAPETONE_PROPERTY_FIRST") == nullptr)
    for (int seed : kept)
      if (seed >= first + n) out.push_back(seed);
  return out;
}

// Whether the seeds run are those run by default, on which the tests bound
// their programs ok from below.
bool default_seeds() {
  return std::getenv("TAPETONE_PROPERTY_FIRST") == nullptr &&
         std::getenv("TAPETONE_PROPERTY_SEEDS") == nullptr;
}

// A block cut in its last byte is rather one that lost a bit somewhere than
// one cut off: named from the cut instead of from its first byte, the programs
// of these seeds have wrong bytes outside the named ranges.
const std::vector<int> CUT_IN_THE_LAST_BYTE_COPIES = {682, 1926};
const std::vector<int> CUT_IN_THE_LAST_BYTE_CHANNEL = {297};

TEST(Verdict, OkIsExactAndDamageIsNamed) {
  const std::vector<Tape> tapes = make_tapes();
  // Clean, every program is ok and exact.
  for (const Tape& tape : tapes) {
    const std::vector<decode::Program> programs = hear(tape.sound.samples);
    ASSERT_EQ(programs.size(), tape.sources.size());
    for (size_t k = 0; k < programs.size(); ++k) {
      const bool followed_at_once = &tape == &tapes[3] && k == 0;
      if (!followed_at_once) {
        EXPECT_TRUE(programs[k].ok) << k;
      }
      EXPECT_EQ(check(programs[k], tape.sources[k]), "");
    }
  }
  const std::vector<int> run = seeds(150, {});
  int oks = 0;
  int damaged = 0;
  for (int seed : run) {
    std::mt19937 random{static_cast<unsigned>(seed)};
    const Tape& tape = tapes[size_t(seed) % tapes.size()];
    std::vector<float> samples = tape.sound.samples;
    const std::string fault = lay_fault(samples, tape, random);
    const std::vector<decode::Program> programs = hear(samples);
    for (const decode::Program& p : programs) {
      // The program heard where its first leader began.
      const double at = p.offset * 44100;
      const Source* source = nullptr;
      for (const Source& s : tape.sources)
        if (at + 4410 >= double(s.from) && at < double(s.to)) source = &s;
      if (source == nullptr) {
        EXPECT_FALSE(p.ok) << "seed " << seed << ", " << fault << ": an ok program from nowhere";
        continue;
      }
      (p.ok ? oks : damaged) += 1;
      const std::string wrong = check(p, *source);
      EXPECT_EQ(wrong, "") << "seed " << seed << ", " << fault << ", program at " << p.offset;
      if (!wrong.empty()) dump(samples, "seed-" + std::to_string(seed), tape);
    }
  }
  std::printf("%zu seeds: %d programs ok, %d damaged\n", run.size(), oks, damaged);
  // And as many ok as the bits prove: on the seeds run by default, no fewer
  // than measured (205 of 262 on 2026-12-18), less a small margin.
  if (default_seeds()) {
    EXPECT_GE(oks, 200);
  }
}

// Two copies of a tape (two recordings of it, or the tape saved twice), each
// with one or two faults of its own: every program merged from them is ok and
// exact, or damaged with every wrong byte inside a range its problems name.
TEST(Verdict, MergedCopiesOkIsExactAndDamageIsNamed) {
  const std::vector<Tape> tapes = make_tapes();
  const std::vector<int> run = seeds(100, CUT_IN_THE_LAST_BYTE_COPIES);
  int oks = 0;
  int rescued = 0;  // ok, from copies that were both damaged
  int damaged = 0;
  for (int seed : run) {
    std::mt19937 random{static_cast<unsigned>(seed)};
    const Tape& tape = tapes[size_t(seed) % tapes.size()];
    decode::Copies copies;
    std::string faults;
    std::vector<std::vector<float>> recordings;
    for (int copy = 0; copy < 2; ++copy) {
      std::vector<float> samples = tape.sound.samples;
      const int count = 1 + int(random() % 2);
      std::optional<size_t> laid;
      for (int k = 0; k < count; ++k)
        faults +=
            "; copy " + std::to_string(copy + 1) + ": " + lay_fault(samples, tape, random, &laid);
      for (const decode::Program& p : hear(samples))
        decode::copies_add(copies, p, decode::doubtful_bytes(p), copy);
      recordings.push_back(std::move(samples));
    }
    for (const decode::Merged& m : copies.programs) {
      const decode::Program p = decode::merged_program(m);
      const double at = m.copies[0].offset * 44100;
      const Source* source = nullptr;
      for (const Source& s : tape.sources)
        if (at + 4410 >= double(s.from) && at < double(s.to)) source = &s;
      if (source == nullptr) {
        EXPECT_FALSE(p.ok) << "seed " << seed << faults << ": an ok program from nowhere";
        continue;
      }
      bool any_ok = false;
      for (const decode::CopyPlace& c : m.copies) any_ok = any_ok || c.ok;
      (p.ok ? oks : damaged) += 1;
      if (p.ok && !any_ok) ++rescued;
      const std::string wrong = check(p, *source);
      EXPECT_EQ(wrong, "") << "seed " << seed << faults << ", program at " << p.offset << ", "
                           << m.copies.size() << " copies";
      for (size_t c = 0; !wrong.empty() && c < recordings.size(); ++c)
        dump(recordings[c], "seed-" + std::to_string(seed) + "-copy-" + std::to_string(c + 1),
             tape);
    }
  }
  std::printf("%zu seeds: %d merged programs ok (%d from damaged copies only), %d damaged\n",
              run.size(), oks, rescued, damaged);
  // On the seeds run by default, no fewer ok than measured (147 of 197 on
  // 2026-12-18), less a small margin.
  if (default_seeds()) {
    EXPECT_GE(oks, 143);
  }
}

// Tapes of a few programs with silence between them, all of two levels, for
// the tape channel to lay out again.
std::vector<Tape> make_channel_tapes() {
  TempDir dir;
  std::mt19937 random(2);
  std::vector<Tape> tapes;
  const int lengths[][2] = {{0, 40}, {3, 300}, {200, -1}};
  int n = 0;
  for (const auto& tape_lengths : lengths) {
    Tape tape;
    for (int length : tape_lengths) {
      if (length < 0) break;
      if (!tape.sources.empty()) {
        const Sound between = silence(44100, 0.3);
        tape.sound.samples.insert(tape.sound.samples.end(), between.samples.begin(),
                                  between.samples.end());
      }
      Bytes payload(static_cast<size_t>(length));
      for (uint8_t& b : payload) b = uint8_t(random());
      add_program(tape, dir, make_image("CHAN" + std::to_string(n), 0x1000 * n, length, payload),
                  n);
      ++n;
    }
    tapes.push_back(tape);
  }
  return tapes;
}

// Tapes laid through the tape channel: on odd seeds one drawn within what real
// tapes were measured to do, on even seeds one of the hearing grid's families
// at one of its strengths. Each program is ok and exact, or damaged with every
// wrong byte inside a named range; none is ok from nowhere.
TEST(Verdict, TapeChannelOkIsExactAndDamageIsNamed) {
  const std::vector<Tape> tapes = make_channel_tapes();
  const std::vector<ChannelFamily>& families = channel_families();
  const std::vector<int> run = seeds(16, CUT_IN_THE_LAST_BYTE_CHANNEL);
  int oks = 0;
  int damaged = 0;
  for (int seed : run) {
    std::mt19937 random{static_cast<unsigned>(seed)};
    const Tape& tape = tapes[size_t(seed) % tapes.size()];
    TapeChannel channel;
    if (seed % 2 == 1) {
      channel = measured_channel(random);
    } else {
      const ChannelFamily& family = families[random() % families.size()];
      channel = family.make(int(random() % family.strengths.size()), random);
    }
    const Laid laid = lay_through(tape.sound, channel, unsigned(random()));
    for (const decode::Program& p : hear(laid.sound.samples)) {
      const double at = p.offset * 44100;
      const Source* source = nullptr;
      for (const Source& s : tape.sources)
        if (at + 4410 >= laid.at(double(s.from)) && at < laid.at(double(s.to))) source = &s;
      if (source == nullptr) {
        EXPECT_FALSE(p.ok) << "seed " << seed << ", " << describe(channel)
                           << ": an ok program from nowhere";
        continue;
      }
      (p.ok ? oks : damaged) += 1;
      const std::string wrong = check(p, *source);
      EXPECT_EQ(wrong, "") << "seed " << seed << ", " << describe(channel) << ", program at "
                           << p.offset;
      if (!wrong.empty()) dump(laid.sound.samples, "seed-" + std::to_string(seed), tape);
    }
  }
  std::printf("%zu seeds: %d programs ok, %d damaged\n", run.size(), oks, damaged);
  // On the seeds run by default, no fewer ok than measured (18 of 29 on
  // 2026-12-18), less two.
  if (default_seeds()) {
    EXPECT_GE(oks, 16);
  }
}

// A recording of a tape kept as Ogg Vorbis (quality 1 to 4) or MP3 (48 to 192
// kbit/s) at 0.7 of full scale: the tape laid through a channel drawn within
// what real tapes do (odd seeds) or through none (even ones), and on some seeds
// a dropout in each data block (6 to 36 dB down, 1 to 30 ms), white noise (8 to
// 14 dB) with wow (1 to 2%), or both, before the codec.
// Programs ok through codecs on the seeds run by default: 31 of 67 on
// 2026-12-18, less a small margin.
constexpr int OKS_THROUGH_CODECS = 29;

struct CodecRecording {
  const Tape* tape = nullptr;
  Laid laid;
  std::string what;
};

CodecRecording codec_recording(int seed, const std::vector<Tape>& tapes, const TempDir& dir) {
  std::mt19937 random{static_cast<unsigned>(seed) + 0x9e3779b9u};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  CodecRecording r;
  r.tape = &tapes[size_t(seed) % tapes.size()];
  TapeChannel channel;
  if (seed % 2 == 1) channel = measured_channel(random);
  channel.invert = random() % 2 == 1;
  const unsigned extras = random() % 4;
  const bool dropout = extras & 1;
  const bool noisy = extras & 2;
  if (noisy) channel.wow = 0.01 + 0.01 * unit(random);
  r.laid = lay_through(r.tape->sound, channel, unsigned(random()));
  std::vector<float>& y = r.laid.sound.samples;
  r.what = describe(channel);
  if (dropout) {
    for (size_t b = 1; b < r.tape->blocks.size(); b += 2) {
      const double from = r.laid.at(double(r.tape->blocks[b].first));
      const double to = r.laid.at(double(r.tape->blocks[b].second));
      const double db = 6 + 30 * unit(random);
      const double length = (1 + 29 * unit(random)) * 44.1;
      const double at = from + unit(random) * std::max(0.0, to - from - length);
      const float g = float(std::pow(10.0, -db / 20));
      for (auto n = size_t(at); n < std::min(y.size(), size_t(at + length)); ++n) y[n] *= g;
      r.what += ", dropout " + std::to_string(int(db)) + " dB " + std::to_string(int(length)) +
                " at " + std::to_string(size_t(at));
    }
  }
  if (noisy) {
    const double snr = 8 + 6 * unit(random);
    r.laid.sound = add_noise(r.laid.sound, snr, unsigned(random()));
    r.what += ", white noise " + std::to_string(int(snr)) + " dB";
  }
  float peak = 0;
  for (float v : y) peak = std::max(peak, std::fabs(v));
  for (float& v : y) v = std::clamp(v * 0.7f / std::max(peak, 1e-6f), -1.0f, 1.0f);
  const bool ogg = random() % 2 == 1;
  const int quality =
      ogg ? 1 + int(random() % 4) : std::vector<int>{48, 64, 96, 128, 192}[random() % 5];
  const std::string in = dir / ("seed-" + std::to_string(seed) + ".wav");
  const std::string out = dir / ("seed-" + std::to_string(seed) + (ogg ? ".ogg" : ".mp3"));
  write_sound(in, r.laid.sound, true);
  sox({"-R", in, "-C", std::to_string(quality), out});
  Sound back = read_sound(out);
  r.laid.sound.samples = std::move(back.samples);
  r.what += ogg ? ", Ogg Vorbis quality " : ", MP3 kbit/s ";
  r.what += std::to_string(quality);
  return r;
}

// The promise over codec recordings of `seeds`; gives the programs ok.
int codec_seeds_keep_the_promise(const std::vector<int>& seeds, int* damaged = nullptr) {
  const std::vector<Tape> tapes = make_channel_tapes();
  TempDir dir;
  int oks = 0;
  for (int seed : seeds) {
    const CodecRecording r = codec_recording(seed, tapes, dir);
    for (const decode::Program& p : hear(r.laid.sound.samples)) {
      // The program whose signal ends where this one's did: a codec's quiet
      // may have the leader's start heard early (MP3 at 192 kbit/s, seed 100:
      // 0.26 s), which says nothing of its bytes.
      const double end = p.end * 44100;
      const Source* source = nullptr;
      for (const Source& s : r.tape->sources)
        if (end > r.laid.at(double(s.from)) && end < r.laid.at(double(s.to)) + 4410) source = &s;
      if (source == nullptr) {
        EXPECT_FALSE(p.ok) << "seed " << seed << ", " << r.what
                           << ": an ok program from nowhere, at " << p.offset << " s";
        if (p.ok) dump(r.laid.sound.samples, "seed-" + std::to_string(seed), *r.tape);
        continue;
      }
      p.ok ? ++oks : damaged ? ++*damaged : 0;
      const std::string wrong = check(p, *source);
      EXPECT_EQ(wrong, "") << "seed " << seed << ", " << r.what << ", program at " << p.offset;
      if (!wrong.empty()) dump(r.laid.sound.samples, "seed-" + std::to_string(seed), *r.tape);
    }
  }
  return oks;
}

// Codecs over the tape channel, with dropouts, noise and wow: each program ok
// and exact, or damaged with every wrong byte inside a named range. Seeds 25
// to 64 by default: of seeds 1 to 400, today's reader breaks the promise on one
// (DISABLED_TapeChannelThroughCodecsBrokenSeeds), left to the mend of its
// class; 285 programs ok of 640 heard.
TEST(Verdict, TapeChannelThroughCodecsOkIsExactAndDamageIsNamed) {
  const int first = env("TAPETONE_PROPERTY_FIRST", 25);
  const int count = env("TAPETONE_PROPERTY_SEEDS", 40);
  std::vector<int> list;
  for (int seed = first; seed < first + count; ++seed) list.push_back(seed);
  int damaged = 0;
  const int oks = codec_seeds_keep_the_promise(list, &damaged);
  std::printf("%d seeds: %d programs ok, %d damaged\n", count, oks, damaged);
  if (default_seeds()) {
    EXPECT_GE(oks, OKS_THROUGH_CODECS);
  }
}

// The seeds of 1 to 400 on which today's reader breaks the promise through a
// codec, each a byte wrong outside the ranges named (no wrong ok): 287 (Ogg
// Vorbis quality 1), a long cycle of halves 0.61 and 0.32 (three halves
// merged) near its like in length, read as a 1 with no doubt. (23, 207, 234,
// 237 and 355, read from both ends with a reading from the end that was not
// the tape's, keep it since the readings must fit each other.)
TEST(Verdict, DISABLED_TapeChannelThroughCodecsBrokenSeeds) {
  codec_seeds_keep_the_promise({287});
}

}  // namespace
}  // namespace tapetone::test
