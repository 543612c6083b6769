// What the reader made of a recording, cycle by cycle: the decoder's mono path
// (ear, reader, assembly) driven a crossing at a time, so that the reader's
// own state can be read after each. For each block: how it ended, its doubts,
// the reading from its end; given the images recorded (--image FILE, any
// number), the bytes it got wrong and, around the first of them, each cycle
// the forward reading took: its halves (shares of the long cycle), the bit it
// was read as and the bit on the tape, how far it lay from the cycles of its
// kind (in their spreads), and where the reader put a cycle in doubt. Run by
// hand, to find which rule let a wrong byte through or refused a right one:
//   verdict_trace RECORDING [--image FILE]... [--around N] [--all-cycles 1]
//   verdict_trace --fuzz INPUT [--around N] [--all-cycles 1]
// (an input of the decoder fuzzer's damage mode, heard as the fuzzer hears it)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/core/assembly.h"
#include "decode/core/ear.h"
#include "decode/core/reader.h"
#include "recording.h"
#include "signal/tape_format.h"

namespace tapetone::test {
std::vector<float> fuzz_damaged_samples(const uint8_t* data, size_t size);
std::vector<uint8_t> fuzz_damaged_image();
}  // namespace tapetone::test

using namespace tapetone;
using namespace tapetone::decode;
using namespace tapetone::test;

namespace {

// A cycle the forward reading took.
struct Taken {
  int bit = 0;  // of the block's
  double at = 0;
  double first = 0, second = 0;
  float peak_first = 0, peak_second = 0;  // its halves' peaks, shares of the block's level
  int doubts = 0;                         // cycles in doubt the block kept so far
  int bad = 0;
  double kind_mean[8] = {}, kind_spread[8] = {};
  int kind_count[8] = {};
};

struct Traced {
  std::vector<Taken> cycles;
  std::vector<std::string> events;
};

const char* end_name(BlockEnd e) {
  switch (e) {
    case BlockEnd::complete:
      return "complete";
    case BlockEnd::lost:
      return "lost";
    case BlockEnd::recording_ends:
      return "recording ends";
    case BlockEnd::goes_on:
      return "goes on";
    case BlockEnd::weak_end:
      return "weak end";
    case BlockEnd::both_ends:
      return "both ends";
  }
  return "?";
}

std::vector<Bytes> images;
int around = 24;
bool all_cycles = false;
int rate = 44100;

// The bytes a block of `kind` holds on the tape of `image`.
Bytes block_of(const Bytes& image, BlockKind kind) {
  if (kind == BlockKind::header) return Bytes(image.begin(), image.begin() + HEADER_BLOCK_SIZE);
  const int length = int(image.size()) - IMAGE_PAYLOAD_AT;
  Bytes data = {COUNTLOW(length), COUNTHIGH(length)};
  data.insert(data.end(), image.begin() + IMAGE_PAYLOAD_AT, image.end());
  return data;
}

const Bytes* last_header = nullptr;
// Every crossing heard, to show what came after a block's end.
std::vector<Crossing> heard_crossings;

void report(const HeardBlock& h, const Reader& r, const Traced& t) {
  const bool header = h.kind == BlockKind::header;
  std::printf("%s block, leader at %.3f s, bits from %.3f to %.3f s: end %s, %d bytes of %d",
              header ? "header" : "data", h.leader_at / rate, h.start_at / rate, h.end_at / rate,
              end_name(h.end), h.size, h.expected);
  std::printf(", back from %d, ends %s, count %s\n", h.back_from,
              h.ends_agree ? "agree" : "disagree", h.count_proven ? "proven" : "unproven");
  for (const Doubt& d : h.doubts)
    std::printf("  doubt bytes %d-%d at %.4f s: %d out of tolerance, %d weak\n", d.from, d.to,
                d.at / rate, d.cycles, d.weak);
  std::printf("  doubts kept %d (%s), first doubt bit %d, bad %d, kept halves %zu, back bits %d\n",
              r.block.doubts.cycles, r.block.doubts.kept ? "all" : "not all",
              r.block.doubts.first_bit, r.block.reading.bad, r.halves.size(), r.back_bits);
  for (int k = 0; k < std::min(r.block.doubts.cycles, DOUBT_CYCLES); ++k)
    std::printf("    doubt at bit %d (byte %d)\n", r.block.doubts.bit[k],
                r.block.doubts.bit[k] / 8);
  for (const std::string& e : t.events) std::printf("  %s\n", e.c_str());
  // The halves about the block's end: lengths in long cycles, peaks in its level.
  std::printf("  about its end (%.4f s):", h.end_at / rate);
  for (size_t k = 1; k < heard_crossings.size(); ++k) {
    const Crossing& c = heard_crossings[k];
    if (c.time < h.end_at - 3 * r.block.period || c.time > h.end_at + 6 * r.block.period) continue;
    std::printf(" %s%.2f/%.2f", c.time > h.end_at + 0.01 ? "|" : "",
                (c.time - heard_crossings[k - 1].time) / r.block.period,
                r.block.level > 0 ? c.peak / r.block.level : 0.0f);
  }
  std::printf("\n");
  // The image whose block this is.
  const Bytes* image = nullptr;
  if (header) {
    for (const Bytes& i : images)
      if (h.size >= HEADER_FILL_AT &&
          std::equal(i.begin() + HEADER_NAME_AT, i.begin() + HEADER_FILL_AT,
                     h.bytes + HEADER_NAME_AT))
        image = &i;
    // One image given: the header is its, whatever its name was heard as.
    if (image == nullptr && images.size() == 1) image = &images[0];
    last_header = image;
  } else {
    image = last_header;
  }
  if (image == nullptr) return;
  const Bytes tape = block_of(*image, h.kind);
  int wrong = 0, first_wrong = -1, outside = 0;
  auto in_doubt = [&](int k) {
    for (const Doubt& d : h.doubts)
      if (k >= d.from - 2 && k < d.to + 2) return true;
    return false;
  };
  for (int k = 0;
       k < std::min<int>(h.size > 0 ? std::max(h.size, h.expected) : 0, int(tape.size())); ++k)
    if (h.bytes[k] != tape[size_t(k)]) {
      ++wrong;
      if (first_wrong < 0) first_wrong = k;
      if (!in_doubt(k)) ++outside;
    }
  std::printf(
      "  %d bytes wrong (block's bytes, count bytes first in a data block), first %d, "
      "%d of them outside the doubts (+-2 bytes)\n",
      wrong, first_wrong, outside);
  const int centre = first_wrong >= 0 ? first_wrong * 8 : -1;
  for (size_t c = 0; c < t.cycles.size(); ++c) {
    const Taken& q = t.cycles[c];
    const bool near = centre >= 0 && std::abs(q.bit - centre) <= around;
    // The cycles the block kept in doubt, and those beside them.
    auto kept_in_doubt = [&](int bit) {
      for (int k = 0; k < std::min(r.block.doubts.cycles, DOUBT_CYCLES); ++k)
        if (r.block.doubts.bit[k] == bit) return true;
      return false;
    };
    const bool doubted = kept_in_doubt(q.bit);
    const bool beside = kept_in_doubt(q.bit - 1) || kept_in_doubt(q.bit + 1);
    if (!all_cycles && !near && !doubted && !beside) continue;
    const bool one = q.first + q.second > (1 + 0.5) / 2;
    const size_t byte = size_t(q.bit / 8);
    const int expected = byte < tape.size() ? (tape[byte] >> (q.bit % 8)) & 1 : -1;
    // Its kind: its bit between those of its neighbours.
    const bool before = c > 0 && t.cycles[c - 1].first + t.cycles[c - 1].second > 0.75;
    const bool after =
        c + 1 < t.cycles.size() && t.cycles[c + 1].first + t.cycles[c + 1].second > 0.75;
    const int kind = 4 * before + 2 * one + after;
    const double sd = std::sqrt(q.kind_spread[kind]);
    const double length = q.first + q.second;
    std::printf(
        "    bit %6d byte %5zu at %.5f s: %.3f + %.3f = %.3f (peaks %.2f %.2f) read %d tape %2d%s  "
        "kind %d mean %.3f sd %.4f (%d): %+.1f sd%s\n",
        q.bit, byte, q.at / rate, q.first, q.second, length, q.peak_first, q.peak_second, one,
        expected, expected >= 0 && expected != one ? " WRONG" : "", kind, q.kind_mean[kind], sd,
        q.kind_count[kind], sd > 0 ? (length - q.kind_mean[kind]) / sd : 0.0,
        doubted ? "  IN DOUBT" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: verdict_trace RECORDING [--image FILE]... [--around N]\n");
    return 1;
  }
  for (int k = std::strcmp(argv[1], "--fuzz") ? 2 : 3; k + 1 < argc; k += 2) {
    if (!std::strcmp(argv[k], "--image")) images.push_back(read_file(argv[k + 1]));
    if (!std::strcmp(argv[k], "--around")) around = std::atoi(argv[k + 1]);
    if (!std::strcmp(argv[k], "--all-cycles")) all_cycles = std::atoi(argv[k + 1]) != 0;
  }
  Sound sound;
  if (!std::strcmp(argv[1], "--fuzz")) {
    // An input of the decoder fuzzer's damage mode, and the image of its tape.
    const Bytes input = read_file(argv[2]);
    if (input.size() < 2) return 1;
    sound.samples = fuzz_damaged_samples(input.data() + 2, input.size() - 2);
    images.push_back(fuzz_damaged_image());
  } else {
    sound = read_sound(argv[1]);
  }
  rate = sound.rate;
  std::vector<float> mono(sound.samples.size() / size_t(sound.channels));
  for (size_t k = 0; k < mono.size(); ++k) mono[k] = sound.samples[k * size_t(sound.channels)];

  auto ear = std::make_unique<Ear>();
  auto reader = std::make_unique<Reader>();
  Assembly assembly;
  ear_start(*ear, rate);
  reader_start(*reader, rate);
  assembly.rate = rate;
  assembly.sink = [](const Program& p) {
    std::printf("program \"%.10s\" %s, %zu problems, image of %zu bytes\n",
                reinterpret_cast<const char*>(p.image.data() + HEADER_NAME_AT),
                p.ok ? "ok" : "damaged", p.problems.size(), p.image.size());
    for (const Problem& q : p.problems)
      std::printf("  %s at %.4f s: image bytes %d-%d\n", q.what.c_str(), q.at, q.from, q.to);
    return true;
  };
  Reader& r = *reader;
  Traced traced;
  int last_bits = -1;
  int last_doubts = 0;
  auto take = [&] {
    if (!r.finished) return;
    r.finished = false;
    report(*r.heard, r, traced);
    assembly_block(assembly, *r.heard);
    r.expect = {assembly_data_length(assembly), assembly_data_until(assembly)};
    traced = {};
    last_bits = -1;
    last_doubts = 0;
  };
  auto watch = [&] {
    if (r.state != ReaderState::block) return;
    const Block& b = r.block;
    const int bits = r.heard->size * BITS_PER_BYTE + b.byte.bit;
    if (bits != last_bits && !b.broken.off) {
      if (bits < last_bits) traced.cycles.clear();
      Taken q;
      q.bit = bits - 1, q.at = r.last_at, q.first = b.reading.previous_first / b.period,
      q.second = b.reading.previous_second / b.period;
      q.doubts = b.doubts.cycles, q.bad = b.reading.bad;
      const size_t kept = r.halves.size();
      if (kept >= 2 && b.level > 0) {
        q.peak_first = r.halves[kept - 2].peak() / b.level;
        q.peak_second = r.halves[kept - 1].peak() / b.level;
      }
      std::copy(std::begin(b.likes.mean), std::end(b.likes.mean), q.kind_mean);
      std::copy(std::begin(b.likes.spread), std::end(b.likes.spread), q.kind_spread);
      std::copy(std::begin(b.likes.count), std::end(b.likes.count), q.kind_count);
      traced.cycles.push_back(q);
      last_bits = bits;
    }
    if (b.broken.off && traced.events.empty())
      traced.events.push_back("forward reading broke off at byte " +
                              std::to_string(b.broken.at_byte) + ", " +
                              std::to_string(b.broken.at / rate) + " s");
    if (b.doubts.cycles != last_doubts) last_doubts = b.doubts.cycles;
  };
  std::vector<Crossing> found(CHUNK);
  const double end = double(mono.size());
  for (size_t at = 0; at < mono.size(); at += CHUNK) {
    const int count = int(std::min<size_t>(CHUNK, mono.size() - at));
    const int n = ear_hear(*ear, mono.data() + at, count, found.data());
    for (int k = 0; k < n; ++k) {
      heard_crossings.push_back(found[size_t(k)]);
      reader_hear(r, &found[size_t(k)], 1);
      watch();
      take();
    }
    const double settled = ear_settled(*ear);
    reader_idle(r, settled, ear->peak);
    take();
    if (assembly.have_header && reader_past(r, settled, assembly_data_until(assembly))) {
      assembly_finish(assembly);
      r.expect = {};
    }
  }
  const int n = ear_flush(*ear, found.data());
  bool have_open = false;
  float open = 0;
  for (int k = 0; k < n; ++k) {
    if (found[size_t(k)].time >= end) {
      have_open = true, open = found[size_t(k)].peak;
      break;
    }
    heard_crossings.push_back(found[size_t(k)]);
    reader_hear(r, &found[size_t(k)], 1);
    watch();
    take();
  }
  reader_finish(r, end, have_open ? open : ear->open_peak);
  take();
  assembly_finish(assembly);
  return 0;
}
