// The reader fed crossings laid out half cycle by half cycle, at speeds 0.9,
// 1.0 and 1.1: each row a tape with one pattern in it, and the blocks it must
// come back as. Lengths are in samples at 44,100 Hz and nominal speed.
#include <gtest/gtest.h>

#include <functional>

#include "decode/core/reader.h"
#include "decode/core/rules.h"
#include "signal/tape_format.h"

namespace tapetone::decode {
namespace {

struct Half {
  double length;
  float peak = 1.0f;
  float settle = 2;  // samples the crossing closing it took to swing past the hysteresis
  float fade = 0;    // samples before that crossing that the half had faded (the signal stopped)
};

using Halves = std::vector<Half>;

// The cycle of a bit, as two halves.
void bit(Halves& h, bool one, float peak = 1.0f) {
  const double half = one ? LONG_HALF : SHORT_HALF;
  h.push_back({half, peak});
  h.push_back({half, peak});
}

void leader(Halves& h, int cycles = 700) {
  for (int k = 0; k < cycles; ++k) bit(h, true);
  bit(h, false);
}

void bytes(Halves& h, const std::vector<uint8_t>& b) {
  for (uint8_t v : b)
    for (int k = 0; k < BITS_PER_BYTE; ++k) bit(h, v >> k & 1);
}

// A data block of three payload bytes, its count bytes first: 40 cycles.
const std::vector<uint8_t> DATA = {COUNTLOW(3), COUNTHIGH(3), 0x00, 0xFF, 0x55};

// A header block: the lead-in, a name, address 0x1234, length 3, the fill.
std::vector<uint8_t> header_block() {
  std::vector<uint8_t> b(LEAD_IN, LEAD_IN + HEADER_NAME_AT);
  for (char c : std::string("ABCDEFGHIJ")) b.push_back(uint8_t(c));
  b.insert(b.end(), {0, 0x34, 0x12, 3, 0});
  b.resize(HEADER_BLOCK_SIZE, FILL);
  return b;
}

// A header block with cycle `n` made `ratio` long cycles.
Halves header_tape(int n = -1, double ratio = 0) {
  Halves h;
  leader(h);
  bytes(h, header_block());
  if (n >= 0)
    h[size_t(2 * 701 + 2 * n)].length = h[size_t(2 * 701 + 2 * n) + 1].length = ratio * LONG_HALF;
  return h;
}

// Where the data block's cycle `n` begins among the halves of `leader` + DATA.
size_t cycle_at(int n, int leader_cycles = 700) {
  return size_t(2 * (leader_cycles + 1) + 2 * n);
}

// How the tape ends after its last half: silence (the filter's output dies
// away, crossing once more long after), silence that the filter reaches with
// a crossing late (the last half stretched to 1.8 times its length), the end
// of the recording, or a leader straight after.
enum class Ending { silence, stretched, recording_ends, leader_follows };

struct Heard {
  BlockKind kind;
  int size;
  BlockEnd end;
  int first_doubt;     // byte of the first doubtful cycle, -1 for none
  int back_from = -1;  // read backward from its end: the first byte read clearly so
  std::vector<uint8_t> bytes = {};
  int proven = -1;  // whether its count proved that no cycle was gained or lost; -1: not checked
};

// Lays the halves out as crossings at `speed`, feeds them to a reader in one
// go (the peak of each crossing is that of the half it closes) and ends the
// recording; gives the blocks finished.
std::vector<Heard> read(const Halves& halves, Ending ending, double speed, Expectation expect,
                        double open = 1.0) {
  Reader r;
  reader_start(r, SAMPLE_RATE);
  r.expect = expect;
  std::vector<Heard> blocks;
  std::vector<Crossing> crossings;
  double t = 100;
  crossings.push_back({t, false, 0, 2});
  auto take = [&] {
    for (size_t done = 0; done < crossings.size();) {
      done += size_t(reader_hear(r, crossings.data() + done, int(crossings.size() - done)));
      if (r.finished) {
        r.finished = false;
        const HeardBlock& h = *r.heard;
        blocks.push_back({h.kind, h.size, h.end, h.doubts.empty() ? -1 : h.doubts[0].from,
                          h.back_from, std::vector<uint8_t>(h.bytes, h.bytes + h.size),
                          h.count_proven ? 1 : 0});
      }
    }
    crossings.clear();
  };
  Halves all = halves;
  if (ending == Ending::stretched) {
    all.back().fade = float(0.8 * all.back().length);
    all.back().length *= 1.8;
  }
  if (ending == Ending::leader_follows)
    for (int k = 0; k < 100; ++k) all.push_back({LONG_HALF});
  // The last half is closed by a crossing only when something follows it.
  const size_t closed = ending == Ending::recording_ends ? all.size() - 1 : all.size();
  for (size_t k = 0; k < closed; ++k) {
    t += all[k].length / speed;
    crossings.push_back(
        {t, crossings.size() % 2 == 1, all[k].peak, all[k].settle, float(all[k].fade / speed)});
  }
  double end = t;
  float open_peak = 0;
  if (ending == Ending::recording_ends) {
    end = t + open * all.back().length / speed;
    open_peak = all.back().peak;
  } else {
    // Silence: the filter gives one late crossing, then nothing.
    crossings.push_back({t + 2000, crossings.size() % 2 == 1, 0.01f, 1000});
    end = t + 40000;
  }
  take();
  reader_finish(r, end, open_peak);
  if (r.finished) {
    const HeardBlock& h = *r.heard;
    blocks.push_back({h.kind, h.size, h.end, h.doubts.empty() ? -1 : h.doubts[0].from, h.back_from,
                      std::vector<uint8_t>(h.bytes, h.bytes + h.size), h.count_proven ? 1 : 0});
  }
  return blocks;
}

// The halves of a tape of a leader and DATA with `change` made to them.
Halves tape(const std::function<void(Halves&)>& change = {}) {
  Halves h;
  leader(h);
  bytes(h, DATA);
  if (change) change(h);
  return h;
}

// A data block of 40 bytes of 0x33 (long, long, short, short, ...), so that
// every kind of cycle is heard often.
std::vector<uint8_t> long_data() {
  std::vector<uint8_t> data(42, 0x33);
  data[0] = COUNTLOW(40);
  data[1] = COUNTHIGH(40);
  return data;
}

// A leader and long_data with `change` made to them.
Halves long_tape(const std::function<void(Halves&)>& change = {}) {
  Halves h;
  leader(h);
  bytes(h, long_data());
  if (change) change(h);
  return h;
}

// Cycle `n` of the data block made `ratio` long cycles, its halves equal.
std::function<void(Halves&)> cycle_of(int n, double ratio) {
  return [=](Halves& h) {
    h[cycle_at(n)].length = ratio * LONG_HALF;
    h[cycle_at(n) + 1].length = ratio * LONG_HALF;
  };
}

// Cycle `n` made of the two halves given.
std::function<void(Halves&)> halves_of(int n, double first, double second) {
  return [=](Halves& h) {
    h[cycle_at(n)].length = first;
    h[cycle_at(n) + 1].length = second;
  };
}

// `count` cycles from cycle `n` on made `ratio` long, with `good` clean ones
// after the first `split` of them.
std::function<void(Halves&)> bad_run(int n, int count, int split = 0, int good = 0) {
  return [=](Halves& h) {
    for (int k = 0; k < count; ++k) {
      const int c = n + k + (k >= split && split > 0 ? good : 0);
      h[cycle_at(c)].length = 0.74 * LONG_HALF;
      h[cycle_at(c) + 1].length = 0.74 * LONG_HALF;
    }
  };
}

// Every half made lopsided by `share` of its length: the first of each cycle
// longer, the second shorter, each full cycle as long as before.
std::function<void(Halves&)> lopsided(double share) {
  return [=](Halves& h) {
    for (size_t k = 0; k < h.size(); ++k) h[k].length *= k % 2 == 0 ? 1 + share : 1 - share;
  };
}

// A short half after a long one smeared: longer by `share` of it, the long one
// shorter by as much.
std::function<void(Halves&)> smeared(double share) {
  return [=](Halves& h) {
    for (size_t k = 1; k < h.size(); ++k)
      if (h[k].length < 12 && h[k - 1].length > 12) {
        const double d = share * h[k].length;
        h[k].length += d;
        h[k - 1].length -= d;
      }
  };
}

// Changes made one after the other.
std::function<void(Halves&)> both(std::function<void(Halves&)> a, std::function<void(Halves&)> b) {
  return [=](Halves& h) {
    a(h);
    b(h);
  };
}

// Cycles 17 to 22 of the data block (in its third byte) at `peak` of the level.
std::function<void(Halves&)> dip(float peak) {
  return [=](Halves& h) {
    const size_t from = h.size() - 2 * DATA.size() * BITS_PER_BYTE + 2 * 17;
    for (size_t k = from; k < from + 12; ++k) h[k].peak = peak;
  };
}

// Half `k` of the tape split by a click into the pieces given.
std::function<void(Halves&)> click(size_t k, std::vector<double> pieces) {
  return [=](Halves& h) {
    h.erase(h.begin() + long(k));
    for (size_t p = 0; p < pieces.size(); ++p) h.insert(h.begin() + long(k + p), {pieces[p]});
  };
}

// Every cycle of the data block `share` of its length longer or shorter, at
// random but the same on every run, both halves alike: a tape's jitter, its
// spread `share` of each cycle.
std::function<void(Halves&)> jittered(double share) {
  return [=](Halves& h) {
    unsigned seed = 12345;
    for (size_t k = cycle_at(0); k + 1 < h.size(); k += 2) {
      seed = seed * 1103515245u + 12345u;
      const double f = seed >> 16 & 1 ? 1 + share : 1 - share;
      h[k].length *= f;
      h[k + 1].length *= f;
    }
  };
}

// Before the leader, noise in the quiet: halves of no tone's length, peaking
// at `peak` of the signal's level.
std::function<void(Halves&)> noise_first(float peak) {
  return [=](Halves& h) {
    const double lengths[] = {6, 22, 10, 40, 8, 28, 14, 4, 34, 12};
    Halves noise;
    for (int k = 0; k < 40; ++k) noise.push_back({lengths[k % 10], peak});
    h.insert(h.begin(), noise.begin(), noise.end());
  };
}

// The block's last cycle at `peak` of the level.
std::function<void(Halves&)> last_cycle_at(float peak) {
  return [=](Halves& h) { h[h.size() - 1].peak = h[h.size() - 2].peak = peak; };
}

// The bytes laid out for a block heard: a header block, DATA or long_data
// (the rows' other blocks are empty).
std::vector<uint8_t> truth(const Heard& heard) {
  if (heard.kind == BlockKind::header) return header_block();
  if (heard.size == int(DATA.size())) return DATA;
  return heard.size == int(long_data().size()) ? long_data()
                                               : std::vector<uint8_t>{COUNTLOW(0), COUNTHIGH(0)};
}

TEST(Reader, CyclePatterns) {
  using K = BlockKind;
  using E = BlockEnd;
  const Expectation none;
  // Cycle 19 is bit 3 of the third byte (0x00): a short cycle; cycle 27 is
  // bit 3 of the fourth (0xFF): a long one.
  const Heard clean = {K::data, 5, E::complete, -1};
  const Heard doubt_at_2 = {K::data, 5, E::complete, 2};
  const Heard doubt_at_3 = {K::data, 5, E::complete, 3};
  const Heard doubt_at_4 = {K::data, 5, E::complete, 4};
  // A header waits that gives the data block's length: a block whose forward
  // reading breaks off is read backward from where its signal stops.
  const Expectation waiting = {3, 1e9};
  // Cycle 35, bit 3 of the last byte (0x55), made 0.74 long cycles: out of
  // tolerance, between the two bits.
  const auto also_out = cycle_of(35, 0.74);
  // A spike inside the long cycle `n` (plus `shift` for each cycle gained
  // before it): two short cycles of 11 and 13 samples, both in the window.
  auto spike = [](size_t n, size_t shift = 0) {
    return [=](Halves& h) {
      const size_t at = cycle_at(n + shift);
      h[at] = {8};
      h[at + 1] = {3};
      h.insert(h.begin() + long(at) + 2, {{5}, {16}});
      h[at + 3] = {8};
    };
  };
  auto dropout = [](Halves& h) {
    h[cycle_at(19) + 1].length = 100;
    h.erase(h.begin() + long(cycle_at(20)), h.begin() + long(cycle_at(20)) + 2);
  };
  const struct {
    const char* what;
    Halves halves;
    Ending ending;
    std::vector<Heard> heard;
    Expectation expect = {};
    double open = 1.0;
  } rows[] = {
      {"silence after the block", tape(), Ending::silence, {clean}},
      // Real tapes make the two halves of a cycle unequal; the leader is found
      // and followed by its full cycles.
      {"halves lopsided by 0.19 of a half (19 and 13 samples)",
       tape(lopsided(0.19)),
       Ending::silence,
       {clean}},
      {"halves lopsided by a quarter of a half", tape(lopsided(0.25)), Ending::silence, {clean}},
      {"halves lopsided by 0.4 of a half: no tone of cycles",
       tape(lopsided(0.4)),
       Ending::silence,
       {}},
      {"short halves after long ones smeared by 0.175",
       tape(smeared(0.175)),
       Ending::silence,
       {clean}},
      {"short halves after long ones smeared by a quarter",
       tape(smeared(0.25)),
       Ending::silence,
       {clean}},
      // A click's pair of crossings, closer than any half, bridged where
      // the cycle it splits fits its bit again.
      {"a click in the first half of a long cycle, bridged",
       tape(click(cycle_at(27), {10, 2, 4})),
       Ending::silence,
       {clean}},
      {"a click in the second half of a long cycle, bridged",
       tape(click(cycle_at(27) + 1, {9, 2, 5})),
       Ending::silence,
       {clean}},
      {"a click in the first half of a short cycle, bridged",
       tape(click(cycle_at(19), {3, 1.5, 3.5})),
       Ending::silence,
       {clean}},
      {"a click in the second half of a short cycle, bridged",
       tape(click(cycle_at(19) + 1, {4, 1.5, 2.5})),
       Ending::silence,
       {clean}},
      {"a click in the block's last half, bridged",
       tape([](Halves& h) {
         click(h.size() - 2, {3, 1, 4})(h);
       }),
       Ending::silence,
       {clean}},
      // A click in the leader that makes a short cycle of it: the block
      // after it begins with the leader's long cycles, so the leader goes on.
      {"a click in the leader faking its closing cycle",
       tape([](Halves& h) {
         h.erase(h.begin() + 1200, h.begin() + 1202);
         h.insert(h.begin() + 1200, {{9}, {6}, {1}, {16}});
       }),
       Ending::silence,
       {clean}},
      {"halves lopsided by 0.12 and smeared by 0.175",
       tape(both(lopsided(0.12), smeared(0.175))),
       Ending::silence,
       {clean}},
      {"a header waits, silence after the block", tape(), Ending::silence, {clean}, waiting},
      {"a dropout in the block, read from both ends",
       tape(dropout),
       Ending::silence,
       {{K::data, 5, E::both_ends, 2, 3}},
       waiting},
      // A dip in the level weakens cycles: they prove their bits when the
      // quiet before the leader showed the noise far below them (here a
      // silence), not when nothing told the noise.
      {"a dip to a tenth of the level after a silence",
       tape(both(
           [](Halves& h) {
             h.insert(h.begin(), {2000, 0.001f});
           },
           dip(0.1f))),
       Ending::silence,
       {clean}},
      {"a dip to a tenth of the level, the noise not known",
       tape(dip(0.1f)),
       Ending::silence,
       {doubt_at_2}},
      {"a dip to a thirtieth of the level after a silence",
       tape(both(
           [](Halves& h) {
             h.insert(h.begin(), {2000, 0.001f});
           },
           dip(1 / 30.0f))),
       Ending::silence,
       {doubt_at_2}},
      // A click in the second half of a long cycle, its first half shortened
      // as a short cycle's next to it: two cycles that each fit a short one's
      // window, far from the shorts heard, and together one long cycle.
      {"a long cycle split by a click into two shorts",
       long_tape([](Halves& h) {
         const size_t at = cycle_at(8 * 30);  // the first cycle of byte 30, a long one
         h.erase(h.begin() + long(at), h.begin() + long(at) + 2);
         h.insert(h.begin() + long(at), {{12.6}, {5.5}, {4.2}, {9.7}});
       }),
       Ending::silence,
       {{K::data, 42, E::goes_on, 30}}},
      // The same where a band smeared the click: its pair of crossings 0.17 of
      // a long cycle apart, wider than a click's piece, narrower than any half
      // of a bit at the block's speed.
      {"a long cycle split by a smeared click into two shorts",
       long_tape([](Halves& h) {
         const size_t at = cycle_at(8 * 30);
         h.erase(h.begin() + long(at), h.begin() + long(at) + 2);
         h.insert(h.begin() + long(at), {{12.5}, {4.1}, {5.3}, {7.7}});
       }),
       Ending::silence,
       {{K::data, 42, E::goes_on, 30}}},
      // The count tells how many bits the cycles in doubt hold, and their
      // length which, where one bit fits it: two short cycles that a codec
      // made one of halves 0.72 and 0.28 of a long one, or a short cycle that
      // with the one before could be one long cycle split by a click.
      {"two short cycles merged into one of halves 0.72 and 0.28: the count tells two",
       tape([](Halves& h) {
         halves_of(19, 0.72 * 2 * LONG_HALF, 0.28 * 2 * LONG_HALF)(h);
         h.erase(h.begin() + long(cycle_at(20)), h.begin() + long(cycle_at(20)) + 2);
       }),
       Ending::silence,
       {{K::data, 5, E::both_ends, -1, 3}},
       waiting},
      {"a short and a long cycle merged into one: the count tells two, not which",
       tape([](Halves& h) {
         halves_of(23, 0.9 * 2 * LONG_HALF, 0.6 * 2 * LONG_HALF)(h);
         h.erase(h.begin() + long(cycle_at(24)), h.begin() + long(cycle_at(24)) + 2);
       }),
       Ending::silence,
       {{K::data, 5, E::both_ends, 2, 4}},
       waiting},
      {"a short cycle that with the one before could be a long one split: the count tells two",
       long_tape([](Halves& h) {
         const size_t at = cycle_at(8 * 30 + 2);  // the third cycle of byte 30, a short one
         h[at].length = 10.2;
         h[at + 1].length = 8.4;
         h[at + 2].length = 5.2;
         h[at + 3].length = 8.1;
       }),
       Ending::silence,
       {{K::data, 42, E::complete, -1}}},
      // A short and a long cycle, the crossing between them moved by a fifth
      // of a long cycle: neither fits its window; the halves away from that
      // crossing tell which came first, unless they fit neither bit.
      {"a short and a long cycle, the crossing between them moved: the count tells them",
       tape(both(halves_of(23, 8, 14.4), halves_of(24, 9.6, 16))),
       Ending::silence,
       {clean}},
      {"a short and a long cycle, the crossing between them moved, the first half between",
       tape(both(halves_of(23, 12, 10.4), halves_of(24, 9.6, 16))),
       Ending::silence,
       {doubt_at_2}},
      // A header waiting, a click in a long cycle's first half leaving two
      // cycles in doubt: read from both ends, the count tells that they hold
      // one bit, their length which.
      {"a long cycle split by a click into two cycles in doubt, a header waiting",
       long_tape([](Halves& h) {
         const size_t at = cycle_at(8 * 30);
         h.erase(h.begin() + long(at), h.begin() + long(at) + 2);
         h.insert(h.begin() + long(at), {{16.6}, {3.5}, {4.2}, {7.7}});
       }),
       Ending::silence,
       {{K::data, 42, E::both_ends, -1, 31}},
       {40, 1e9}},
      // Two short cycles whose crossing pair a flat stretch took, heard as one
      // long cycle of halves 0.34 and 0.67 between two long ones: its first
      // half far from its like is a cycle in doubt, not a crossing moved.
      {"two short cycles heard as one long cycle of halves 0.34 and 0.67",
       [] {
         // Bytes of 0x33 between bytes of 0xFF, so that long cycles between
         // long ones are heard often.
         Halves h;
         leader(h);
         std::vector<uint8_t> data = long_data();
         for (size_t k = 2; k < data.size(); k += 2) data[k] = 0xFF;
         bytes(h, data);
         const size_t at = cycle_at(8 * 31 + 2);
         h.erase(h.begin() + long(at), h.begin() + long(at) + 4);
         h.insert(h.begin() + long(at), {{10.75}, {21.25}});
         return h;
       }(),
       Ending::silence,
       {{K::data, 41, E::lost, 31}}},
      // A short and a long cycle, the crossing between them moved by 0.18 of
      // a long cycle, both out of tolerance, in two places: each pair alone
      // tells its bits (their length, their outer halves and the halves beside
      // the moved crossing fit one pair of bits only), and the count proves
      // that no cycle was gained or lost.
      {"two pairs out of tolerance, the crossing in each moved: told where they lie",
       long_tape(both(halves_of(8 * 20 + 3, 8, 13.8), both(halves_of(8 * 20 + 4, 10.2, 16),
                                                           both(halves_of(8 * 30 + 3, 8, 13.8),
                                                                halves_of(8 * 30 + 4, 10.2, 16))))),
       Ending::silence,
       {{K::data, 42, E::complete, -1}}},
      // The same pair, then two cycles of 0.74 that fit neither bit, apart:
      // they are told neither where they lie nor by the count.
      {"a pair told where it lies, two cycles that fit neither bit apart",
       long_tape(both(halves_of(8 * 20 + 3, 8, 13.8),
                      both(halves_of(8 * 20 + 4, 10.2, 16),
                           both(cycle_of(8 * 25 + 2, 0.74), cycle_of(8 * 30 + 2, 0.74))))),
       Ending::silence,
       {{K::data, 42, E::complete, 20}}},
      {"40 bytes of long and short cycles",
       long_tape(),
       Ending::silence,
       {{K::data, 42, E::complete, -1}}},
      // After a block with a cycle out of tolerance, one strong half of a
      // bit's length and then silence: a cycle more begun, or the tail the
      // signal leaves as it stops. Where the block ends is not known to a
      // half: it is not read backward from there.
      {"a cycle out of tolerance, one half of tone after the block, then silence",
       tape(both(cycle_of(19, 0.74), [](Halves& h) { h.push_back({0.66 * 2 * LONG_HALF}); })),
       Ending::silence,
       {{K::data, 5, E::goes_on, 2}},
       waiting},
      // A cycle lost without a gap (a dropout that ate it) leaves the block a
      // bit short when its signal stops: read from both ends, even when
      // nothing follows to the end of the recording.
      {"a cycle lost, the recording ending long after: read from both ends",
       tape([](Halves& h) {
         h.erase(h.begin() + long(cycle_at(20)), h.begin() + long(cycle_at(20)) + 2);
       }),
       Ending::recording_ends,
       {{K::data, 5, E::both_ends, 4, 1}},
       waiting,
       100},
      // A bit gained unseen leaves one cycle after the last byte; its closing
      // half fades into the silence, stretched: the tone went on.
      {"a cycle more after the last byte, its closing half stretched",
       tape([](Halves& h) {
         h.insert(h.begin(), {2000, 0.001f});
         bit(h, true);
       }),
       Ending::stretched,
       {{K::data, 5, E::goes_on, -1}}},
      {"a dropout in the block, read from both ends to the end of the recording",
       tape(dropout),
       Ending::recording_ends,
       {{K::data, 5, E::both_ends, 2, 3}},
       waiting},
      // After a cycle out of tolerance, two spikes gain two bits: the cycle
      // heard after the last byte is tone, and the recording ends inside the
      // first half of the cycle after it. Where the block ends is not known:
      // it is not read backward (from the cycle before, it would be read
      // shifted).
      {"two bits gained, the recording ending inside a cycle more after the tone",
       tape(both(both(cycle_of(19, 0.74), spike(27)),
                 both(spike(30, 1), [](Halves& h) { h.pop_back(); }))),
       Ending::recording_ends,
       {{K::data, 5, E::recording_ends, 2}},
       waiting},
      // A bit gained after a cycle out of tolerance, and the recording ending
      // a little into the cycle after the last byte: that cycle may be tone.
      {"a cycle out of tolerance, a bit gained, the recording ending inside a cycle more",
       tape(both(cycle_of(19, 0.74), both(spike(27), [](Halves& h) { h.pop_back(); }))),
       Ending::recording_ends,
       {{K::data, 5, E::goes_on, 2}},
       {},
       0.1},
      // After a cycle out of tolerance, a bit gained, and the recording ends
      // a sliver after the cycle that closes the last byte, the cycle more
      // never recorded: the count came out right, but no silence after the
      // block shows that its signal stopped there. It proves nothing.
      {"a cycle out of tolerance, a bit gained, the recording ending with the last byte",
       tape(both(cycle_of(19, 0.74), both(spike(27),
                                          [](Halves& h) {
                                            h.pop_back();
                                            h.pop_back();
                                            h.push_back({LONG_HALF, 0.05f});
                                          }))),
       Ending::recording_ends,
       {{K::data, 5, E::complete, 2, -1, {}, 0}},
       {},
       2.0 / LONG_HALF},
      // A bit gained unseen: after the last byte one half of tone, and the
      // recording ends just after the crossing that closes it, the signal
      // still strong there: a cycle more.
      {"a bit gained unseen, the recording ending just inside the second half of tone",
       tape(spike(27)),
       Ending::recording_ends,
       {{K::data, 5, E::goes_on, -1}},
       {},
       0.1},
      // The last three cycles out of tolerance (a short, a long, a short),
      // the recording ending inside the last one's closing half: its first
      // half alone tells its bit, and the count cannot tell the three of
      // them by their halves (two shorts and a long heard as two cycles
      // and a half are no three shorts merged into two).
      {"the last three cycles out of tolerance, the recording ending inside the last",
       tape([](Halves& h) {
         const size_t at = cycle_at(8 * 4 + 5);
         const double halves[] = {10.56, 10.75, 11.23, 14.62, 11, 11};
         for (size_t k = 0; k < 6; ++k) h[at + k].length = halves[k];
       }),
       Ending::recording_ends,
       {{K::data, 5, E::complete, 4}},
       waiting,
       0.6},
      // After a dropout, the block's last cycle and a strong half of the
      // high-pass's tail, then silence: that half, a cycle's first half by
      // its polarity, may be the first half of a last cycle whose closing
      // half is lost. Where the block ends is not known: it is not read
      // backward (from that half, it would be read shifted).
      {"a dropout, then a strong half of the signal's tail after the block",
       tape(both(dropout, [](Halves& h) { h.push_back({0.667 * 2 * LONG_HALF, 0.85f}); })),
       Ending::silence,
       {{K::data, 2, E::lost, -1}},
       waiting},
      // Two long cycles heard as one of two long cycles: a bit lost for
      // sure. A click just after the signal stops makes a short cycle more,
      // and the count comes out right: it proves nothing, and the bytes after
      // the lost bit are in doubt to the block's end.
      {"a bit lost for sure, a click after the block making up for it",
       tape(both(halves_of(8 * 3, 24, 40),
                 [](Halves& h) {
                   h.erase(h.begin() + long(cycle_at(8 * 3 + 1)),
                           h.begin() + long(cycle_at(8 * 3 + 1)) + 2);
                   h.push_back({SHORT_HALF});
                   h.push_back({SHORT_HALF});
                 })),
       Ending::silence,
       {{K::data, 5, E::complete, 3, -1, {}, 0}}},
      // The same, the recording ending so soon after that crossing that the
      // half begun there is still weak: too short to tell, it may as well be
      // the closing half of a cycle more.
      {"a bit gained unseen, the recording ending just after one half of tone",
       tape(both(spike(27), [](Halves& h) { h.back().peak = 0.2f; })),
       Ending::recording_ends,
       {{K::data, 5, E::goes_on, -1}},
       {},
       0.1},
      // A bit gained unseen, and the recording ends 0.22 of a long cycle
      // after the last byte, inside a strong half: the first half of a cycle
      // more, or a half of the signal's tail. The signal had not stopped:
      // the count proves nothing.
      {"a bit gained unseen, the recording ending inside the half after the block",
       tape(both(spike(27), [](Halves& h) { h.pop_back(); })),
       Ending::recording_ends,
       {{K::data, 5, E::goes_on, -1}},
       {},
       0.9},
      // The recording ends a sample after the crossing that closes the last
      // cycle, however strong the half begun there: too short to be a half
      // of tone.
      {"the recording ending a sample into a strong half after the block",
       tape([](Halves& h) { h.push_back({LONG_HALF, 0.9f}); }),
       Ending::recording_ends,
       {clean},
       {},
       1.0 / LONG_HALF},
      // The last cycle, a short one, is read from its first half as the cycle
      // before measured its halves: a first half of 0.34 of a long cycle after
      // a long cycle lopsided by 0.19 would read as a long one, and alone as a
      // short one. It fits neither well; the recording ends inside it.
      {"the last cycle's first half between the bits, the cycle before lopsided",
       tape([](Halves& h) {
         const size_t at = cycle_at(8 * 4 + 6);
         h[at].length = 13;
         h[at + 1].length = 19;
         h[at + 2].length = 10.75;
       }),
       Ending::recording_ends,
       {{K::data, 5, E::complete, 4}},
       {},
       0.6},
      // A dropout that the recording ends in: where the block ends is not
      // known, so it is not read backward.
      {"the recording ends inside a dropout, after the reading broke off",
       tape([](Halves& h) {
         h[cycle_at(19) + 1].length = 100;
         for (size_t k = cycle_at(20); k < h.size(); ++k) h[k].peak = 0.05f;
       }),
       Ending::recording_ends,
       {{K::data, 2, E::recording_ends, -1}},
       waiting},
      {"16 cycles out of tolerance, read from both ends",
       tape(bad_run(10, 16)),
       Ending::silence,
       {{K::data, 5, E::both_ends, 1, 4}},
       waiting},
      {"a stretch at the middle level over two short cycles, read from both ends",
       tape([](Halves& h) {
         h[cycle_at(19) + 1].length = 24;
         h.erase(h.begin() + long(cycle_at(20)), h.begin() + long(cycle_at(20)) + 2);
       }),
       Ending::silence,
       {{K::data, 5, E::both_ends, -1, 3}},
       waiting},
      // Read from its end, a block whose signal stops a cycle early is read
      // shifted: the readings disagree where they overlap.
      {"the signal stops a cycle early, read from both ends",
       tape([](Halves& h) { h.resize(h.size() - 2); }),
       Ending::silence,
       {{K::data, 5, E::both_ends, 4, 1}},
       waiting},
      {"a spike inside a long cycle, read from both ends",
       tape([](Halves& h) {
         h[cycle_at(27)] = {8};
         h[cycle_at(27) + 1] = {3};
         h.insert(h.begin() + long(cycle_at(27)) + 2, {{5}, {16}});
         h[cycle_at(27) + 3] = {8};
       }),
       Ending::silence,
       {{K::data, 5, E::both_ends, 5, 0}},
       waiting},
      {"a leader straight after the block, a header waiting",
       tape(),
       Ending::leader_follows,
       {{K::data, 5, E::goes_on, -1}},
       waiting},
      {"silence reached late after the block", tape(), Ending::stretched, {clean}},
      {"the recording ends with the block", tape(), Ending::recording_ends, {clean}},
      {"a leader straight after the block",
       tape(),
       Ending::leader_follows,
       {{K::data, 5, E::goes_on, -1}}},
      {"the last half cut at 0.6 of its length",
       tape(),
       Ending::recording_ends,
       {clean},
       none,
       0.6},
      {"the last half cut at 0.4 of its length",
       tape(),
       Ending::recording_ends,
       {{K::data, 4, E::recording_ends, -1}},
       none,
       0.4},
      {"the signal stops a cycle early",
       tape([](Halves& h) { h.resize(h.size() - 2); }),
       Ending::silence,
       {{K::data, 4, E::lost, -1}}},
      {"a short cycle of 0.31", tape(cycle_of(19, 0.31)), Ending::silence, {clean}},
      {"a short cycle of 0.29", tape(cycle_of(19, 0.29)), Ending::silence, {doubt_at_2}},
      {"a short cycle of 0.64", tape(cycle_of(19, 0.64)), Ending::silence, {clean}},
      {"a short cycle of 0.66", tape(cycle_of(19, 0.66)), Ending::silence, {doubt_at_2}},
      {"a long cycle of 0.86", tape(cycle_of(27, 0.86)), Ending::silence, {clean}},
      {"a long cycle of 0.84", tape(cycle_of(27, 0.84)), Ending::silence, {doubt_at_3}},
      {"a long cycle of 1.34", tape(cycle_of(27, 1.34)), Ending::silence, {clean}},
      {"a long cycle of 1.36", tape(cycle_of(27, 1.36)), Ending::silence, {doubt_at_3}},
      // Halves out of their windows; with a cycle out of tolerance in the
      // last byte as well, so that the count cannot tell the first one's bits.
      {"a long cycle of 24 + 8 samples",
       tape(both(halves_of(27, 24, 8), also_out)),
       Ending::silence,
       {doubt_at_3}},
      // Before its like are known, a long cycle one half of which is longer,
      // and the other shorter, than the leader's halves allow by MERGED_HALF
      // is three halves merged (a crossing pair lost); on a tape whose leader
      // is as lopsided, it is not.
      {"a long cycle of 10 + 22 samples", tape(halves_of(27, 10, 22)), Ending::silence, {doubt_at_3}},
      {"a long cycle of 22 + 10 samples", tape(halves_of(27, 22, 10)), Ending::silence, {doubt_at_3}},
      {"a long cycle of 13 + 19 samples", tape(halves_of(27, 13, 19)), Ending::silence, {clean}},
      {"halves lopsided by a quarter, a long cycle of 22 + 10 samples",
       tape(both(lopsided(0.25), halves_of(27, 22, 10))),
       Ending::silence,
       {clean}},
      {"a short cycle of 2 + 14 samples",
       tape(both(halves_of(19, 2, 14), also_out)),
       Ending::silence,
       {doubt_at_2}},
      {"a short cycle of 3 + 13 samples", tape(halves_of(19, 3, 12)), Ending::silence, {clean}},
      // Three halves merged into one with the next: a bit lost, a half too long.
      {"a stretch at the middle level over two short cycles",
       tape([](Halves& h) {
         h[cycle_at(19) + 1].length = 24;
         h.erase(h.begin() + long(cycle_at(20)), h.begin() + long(cycle_at(20)) + 2);
       }),
       Ending::silence,
       {{K::data, 4, E::lost, 2}}},
      // A spike in a long cycle: two short cycles of 11 and 13 samples, both in
      // the window, their halves too (Ogg Vorbis at quality 3 makes halves of
      // 2.5 samples of right bits): the bit gained shows in the count.
      {"a spike inside a long cycle",
       tape([](Halves& h) {
         h[cycle_at(27)] = {8};
         h[cycle_at(27) + 1] = {3};
         h.insert(h.begin() + long(cycle_at(27)) + 2, {{5}, {16}});
         h[cycle_at(27) + 3] = {8};
       }),
       Ending::silence,
       {{K::data, 5, E::goes_on, -1}}},
      {"15 cycles in a row out of tolerance",
       tape(bad_run(10, 15)),
       Ending::silence,
       {{K::data, 5, E::complete, 1}}},
      {"16 cycles in a row out of tolerance",
       tape(bad_run(10, 16)),
       Ending::silence,
       {{K::data, 3, E::lost, 1}}},
      {"15 and 15 out of tolerance with a clean one between",
       tape(bad_run(10, 30, 15, 1)),
       Ending::silence,
       {{K::data, 5, E::complete, 1}}},
      {"a half of 1.28 long cycles in the block",
       tape(halves_of(27, 16, 1.28 * 32)),
       Ending::silence,
       {doubt_at_3}},
      {"a half of 1.32 long cycles in the block",
       tape(halves_of(27, 16, 1.32 * 32)),
       Ending::silence,
       {{K::data, 3, E::lost, -1}}},
      // The last cycle is read from its first half: one lengthened to a long
      // half's makes a long cycle whose closing half fades as a short one's.
      {"the last cycle's first half lengthened to a long half's",
       tape([](Halves& h) { h[h.size() - 2].length = LONG_HALF; }),
       Ending::stretched,
       {doubt_at_4}},
      // A flat stretch at the middle level: the crossing in it may fall anywhere.
      {"a crossing that settles in 7.5 samples, its half faded 10 samples before it",
       tape(both(
           [](Halves& h) {
             h[cycle_at(27)].settle = 7.5;
             h[cycle_at(27)].fade = 10;
           },
           also_out)),
       Ending::silence,
       {doubt_at_3}},
      {"a crossing that settles in 6.5 samples, its half faded 3 samples before it",
       tape([](Halves& h) {
         h[cycle_at(27)].settle = 6.5;
         h[cycle_at(27)].fade = 3;
       }),
       Ending::silence,
       {clean}},
      {"a crossing that settles in 10 samples",
       tape(both([](Halves& h) { h[cycle_at(27)].settle = 10; }, also_out)),
       Ending::silence,
       {doubt_at_3}},
      // A flat stretch over a long and a short cycle that reads as a short
      // and a long one, the crossing between them settling slowly: the short
      // one is in doubt, and the count cannot tell its bit (the reading from
      // the end stops at a crossing that may lie anywhere).
      {"a long and a short cycle read as a short and a long, a crossing settling slowly",
       tape([](Halves& h) {
         h[cycle_at(32)] = {8};
         h[cycle_at(32) + 1] = {8, 1.0f, 10};
         h[cycle_at(33)] = {16};
         h[cycle_at(33) + 1] = {16};
       }),
       Ending::silence,
       {doubt_at_4}},
      {"a crossing that settles in 6 samples",
       tape([](Halves& h) { h[cycle_at(27)].settle = 6; }),
       Ending::silence,
       {clean}},
      {"a dropout to a tenth over two cycles",
       tape([](Halves& h) {
         for (size_t k = cycle_at(27); k < cycle_at(29); ++k) h[k].peak = 0.1f;
       }),
       Ending::silence,
       {doubt_at_3}},
      {"a dip to a fifth over two cycles",
       tape([](Halves& h) {
         for (size_t k = cycle_at(27); k < cycle_at(29); ++k) h[k].peak = 0.2f;
       }),
       Ending::silence,
       {clean}},
      // A codec may leave one half of a short cycle weak; a stretch at the
      // middle level split by crossings leaves weak halves elsewhere.
      {"one weak half of a short cycle",
       tape([](Halves& h) { h[cycle_at(19) + 1].peak = 0.05f; }),
       Ending::silence,
       {clean}},
      {"two weak halves in a row, across two short cycles",
       tape([](Halves& h) { h[cycle_at(19) + 1].peak = h[cycle_at(20)].peak = 0.05f; }),
       Ending::silence,
       {doubt_at_2}},
      {"one weak half of a long cycle",
       tape([](Halves& h) { h[cycle_at(27) + 1].peak = 0.05f; }),
       Ending::silence,
       {doubt_at_3}},
      {"the half closing the last cycle weak",
       tape([](Halves& h) { h.back().peak = 0.1f; }),
       Ending::recording_ends,
       {{K::data, 5, E::weak_end, -1}}},
      {"an empty data block, its header waiting",
       [] {
         Halves h;
         leader(h);
         bytes(h, {COUNTLOW(0), COUNTHIGH(0)});
         return h;
       }(),
       Ending::stretched,
       {{K::data, 2, E::complete, -1}},
       {0, 1e9}},
      {"count bytes that disagree with the waiting header",
       tape(),
       Ending::silence,
       {{K::data, 5, E::complete, -1}},
       {4, 1e9}},
      {"a header waiting too long ago", tape(), Ending::silence, {clean}, {4, 0}},
      {"a header block", header_tape(), Ending::silence, {{K::header, 255, E::complete, -1}}},
      // Cycle 8 is bit 0 of the second sync byte, a 1: read as a 0, 1A.
      {"a sync byte misread, its cycle in doubt",
       header_tape(8, 0.74),
       Ending::silence,
       {{K::header, 255, E::complete, 1}}},
      // One half of tone after a header block with a cycle out of tolerance,
      // then silence: its fill, read as 20 after that cycle, shows that no
      // bit was gained or lost, so the half is the signal's tail; unless a
      // bit was (a short cycle more in the name), and the fill is shifted.
      {"a cycle out of tolerance in the name, one half of tone after the header",
       [] {
         Halves h = header_tape(8 * 10 + 3, 0.74);
         h.push_back({0.66 * 2 * LONG_HALF});
         return h;
       }(),
       Ending::silence,
       {{K::header, 255, E::complete, 10}}},
      {"a cycle out of tolerance and a cycle more in the name, one half of tone after",
       [] {
         Halves h = header_tape(8 * 10 + 3, 0.74);
         h.insert(h.begin() + long(2 * 701 + 2 * 8 * 12), {{SHORT_HALF}, {SHORT_HALF}});
         h.pop_back();
         return h;
       }(),
       Ending::silence,
       {{K::header, 255, E::goes_on, 10}}},
      // A click splits a long cycle of the name's first byte into two short
      // cycles that fit their windows, their kinds not yet heard enough to
      // tell them from their like: together they could be that long cycle.
      // Three bytes on, two short cycles merged into one out of tolerance
      // make up for the bit gained.
      {"a long cycle split by a click into two shorts before their like are known",
       [] {
         Halves h = header_tape();
         const size_t merged = cycle_at(8 * (HEADER_NAME_AT + 3));
         h.erase(h.begin() + long(merged), h.begin() + long(merged) + 4);
         h.insert(h.begin() + long(merged), {{12.8}, {13}});
         const size_t at = cycle_at(8 * HEADER_NAME_AT);
         h.erase(h.begin() + long(at), h.begin() + long(at) + 2);
         h.insert(h.begin() + long(at), {{12}, {4.5}, {4.9}, {7.5}});
         return h;
       }(),
       Ending::silence,
       {{K::header, 255, E::complete, HEADER_NAME_AT}}},
      {"a sync byte misread, its cycle clean",
       header_tape(8, 0.5),
       Ending::silence,
       {{K::data, 255, E::lost, -1}}},
      {"a leader too short to be one",
       [] {
         Halves h;
         leader(h, 500);
         bytes(h, DATA);
         return h;
       }(),
       Ending::silence,
       {}},
      // A tape whose cycles jitter by 3%, twice the worst measured (below 2%,
      // five spreads reach no farther than the floor of 0.1 long cycles): a
      // long cycle of 1.18 (its second half lengthened) lies more than five
      // spreads from its like, and so is in doubt, though it fits its window;
      // two cycles of 0.74 apart keep the count from telling it.
      {"cycles jittering by 3%, a long cycle of 1.18 among them",
       long_tape(both(jittered(0.03),
                      both(halves_of(8 * 20 + 1, LONG_HALF, 0.68 * 2 * LONG_HALF),
                           both(cycle_of(8 * 30 + 2, 0.74), cycle_of(8 * 35 + 2, 0.74))))),
       Ending::silence,
       {{K::data, 42, E::complete, 20}}},
      {"cycles jittering by 3%, two cycles of 0.74 apart",
       long_tape(both(jittered(0.03), both(cycle_of(8 * 30 + 2, 0.74), cycle_of(8 * 35 + 2, 0.74)))),
       Ending::silence,
       {{K::data, 42, E::complete, 30}}},
      // Noise in the quiet before the leader tells how weak a half may be
      // and still be the signal's: four times the noise's peaks. Over noise
      // at 0.03 of the level, a dip to a tenth is in doubt, one to 0.14 is not
      // (nor one to a tenth over noise at a hundredth: WhatEachRuleAloneProves).
      {"noise at 0.03 of the level before the leader, a dip to a tenth",
       tape(both(dip(0.1f), noise_first(0.03f))),
       Ending::silence,
       {doubt_at_2}},
      {"noise at 0.03 of the level before the leader, a dip to 0.14",
       tape(both(dip(0.14f), noise_first(0.03f))),
       Ending::silence,
       {clean}},
      // After a cycle out of tolerance, a count that came out right proves
      // that no cycle was gained or lost only where the last cycle is as
      // strong as half the block's level: the band's ringing after the
      // signal stops is weaker, and can make up a cycle.
      {"a cycle out of tolerance, the last cycle at 0.3 of the level",
       tape(both(cycle_of(19, 0.74), last_cycle_at(0.3f))),
       Ending::silence,
       {{K::data, 5, E::complete, 2, -1, {}, 0}},
       waiting},
      {"a cycle out of tolerance, the last cycle at 0.6 of the level",
       tape(both(cycle_of(19, 0.74), last_cycle_at(0.6f))),
       Ending::silence,
       {{K::data, 5, E::complete, 2, -1, {}, 1}},
       waiting},
      {"a leader broken by a gap",
       [] {
         Halves h;
         leader(h, 700);
         h[1100].length = 3.0 * 32;
         bytes(h, DATA);
         return h;
       }(),
       Ending::silence,
       {}},
  };
  for (const auto& row : rows) {
    for (double speed : {0.9, 1.0, 1.1}) {
      SCOPED_TRACE(std::string(row.what) + " at speed " + std::to_string(speed));
      const std::vector<Heard> heard = read(row.halves, row.ending, speed, row.expect, row.open);
      ASSERT_EQ(heard.size(), row.heard.size());
      for (size_t k = 0; k < heard.size(); ++k) {
        EXPECT_EQ(heard[k].kind, row.heard[k].kind);
        EXPECT_EQ(heard[k].size, row.heard[k].size);
        EXPECT_EQ(heard[k].end, row.heard[k].end);
        EXPECT_EQ(heard[k].first_doubt, row.heard[k].first_doubt);
        EXPECT_EQ(heard[k].back_from, row.heard[k].back_from);
        if (row.heard[k].proven >= 0) {
          EXPECT_EQ(heard[k].proven, row.heard[k].proven);
        }
        // A block heard without a doubt holds the bytes laid out.
        if (heard[k].first_doubt < 0 &&
            (heard[k].end == E::complete || heard[k].end == E::both_ends)) {
          EXPECT_EQ(heard[k].bytes, truth(heard[k]));
        }
      }
    }
  }
}

// A rule of the reader's that no other row pins: the block heard with it, and
// without it (rules_off) heard worse, never better: a doubt where the rule
// proved a bit, or bytes named that it read.
TEST(Reader, WhatEachRuleAloneProves) {
  using K = BlockKind;
  using E = BlockEnd;
  struct Row {
    Rule rule;
    const char* what;
    Halves halves;
    Heard with;     // heard with every rule
    Heard without;  // heard without `rule`
    Expectation expect = {};
  };
  // In long_data, cycle 83 (bit 3 of byte 10) is a short one, cycle 84 a long
  // one: the crossing between them moved by 0.17 of a long cycle leaves both
  // out of tolerance (0.67 and 0.83), their pair told only by its halves.
  const double moved = 0.17 * 2 * LONG_HALF;
  const std::vector<Row> rows = {
      {Rule::told_in_place,
       "a crossing between a short and a long cycle moved",
       long_tape(both(halves_of(83, SHORT_HALF, SHORT_HALF + moved),
                      halves_of(84, LONG_HALF - moved, LONG_HALF))),
       {K::data, 42, E::complete, -1, -1, {}, 1},
       {K::data, 42, E::complete, 10, -1, {}, 1}},
      // The same pair a tenth of a long cycle too long besides, spread over
      // its halves: no longer a pair whose crossing merely moved
      // (PAIR_MARGIN), but within the count's margins (COUNT_MARGIN, HALF_FLOOR).
      {Rule::count_pair,
       "a crossing moved in a pair stretched by a tenth",
       long_tape([=](Halves& h) {
         const double c = 2 * LONG_HALF;
         halves_of(83, SHORT_HALF + 0.03 * c, SHORT_HALF + moved + 0.025 * c)(h);
         halves_of(84, LONG_HALF - moved + 0.025 * c, LONG_HALF + 0.02 * c)(h);
       }),
       {K::data, 42, E::complete, -1, -1, {}, 1},
       {K::data, 42, E::complete, 10, -1, {}, 1}},
      // Cycles 82 and 83, two short ones, merged by a codec into one cycle of
      // halves 0.72 and 0.28 of a long one (out of tolerance): a bit lost, the
      // block read from both ends, the count telling the two bits.
      {Rule::count_merged,
       "two short cycles merged into one",
       long_tape([](Halves& h) {
         h.erase(h.begin() + long(cycle_at(82)), h.begin() + long(cycle_at(84)));
         h.insert(h.begin() + long(cycle_at(82)), {{0.72 * 2 * LONG_HALF}, {0.28 * 2 * LONG_HALF}});
       }),
       {K::data, 42, E::both_ends, -1, 11},
       {K::data, 42, E::both_ends, 10, 11},
       {40, 1e12}},
      // A machine whose long cycles after two shorts come out short: from
      // byte 6 on each such cycle 0.86 of a long one in an even byte and 0.84
      // (below LONG_LOW) in an odd one, far from every short cycle: it fits
      // by its like once WINDOW_CYCLES of them were heard.
      {Rule::windows_by_likes,
       "long cycles after two shorts at 0.84 and 0.86",
       long_tape([](Halves& h) {
         for (int byte = 6; byte < 42; ++byte) cycle_of(8 * byte + 4, byte % 2 ? 0.84 : 0.86)(h);
       }),
       {K::data, 42, E::complete, -1},
       {K::data, 42, E::complete, 7}},
      // A click a quarter into cycle 40's first half (a long one), its piece
      // a thirty-second of a long cycle: the cycles it makes fit no bit
      // bridged, so the block is heard with a cycle more and read from both
      // ends, the count telling the stretch.
      {Rule::count_split,
       "a click early in a long cycle's first half",
       long_tape(click(cycle_at(40), {4, 1, LONG_HALF - 5})),
       {K::data, 42, E::both_ends, -1, 6},
       {K::data, 42, E::both_ends, 5, 6},
       {40, 1e12}},
      // Noise in the quiet before the leader at a hundredth of the level,
      // cycles 40 to 45 dipped to a tenth: far above the noise (NOISE_MARGIN
      // times it), the dip leaves every crossing the signal's.
      {Rule::noise_floor,
       "a dip to a tenth far above the quiet's noise",
       [] {
         Halves h(40, {10, 0.01f});
         const Halves t = long_tape([](Halves& tape) {
           for (size_t k = cycle_at(40); k < cycle_at(46); ++k) tape[k].peak = 0.1f;
         });
         h.insert(h.end(), t.begin(), t.end());
         return h;
       }(),
       {K::data, 42, E::complete, -1},
       {K::data, 42, E::complete, 5}},
      // A header block whose first name byte's first cycle (a long one) is out
      // of tolerance, then one half of tone: the fill read clean after it
      // shows that no bit was gained, so the half is the signal's ringing.
      {Rule::fill_aligns,
       "a header's fill after a cycle out of tolerance, one half of tone after it",
       [] {
         Halves h = header_tape(40, 0.8);
         h.push_back({LONG_HALF});
         return h;
       }(),
       {K::header, HEADER_BLOCK_SIZE, E::complete, 5, -1, {}, 1},
       {K::header, HEADER_BLOCK_SIZE, E::goes_on, 5}},
  };
  for (const Row& row : rows) {
    for (double speed : {0.9, 1.0, 1.1}) {
      SCOPED_TRACE(std::string(row.what) + " at speed " + std::to_string(speed));
      for (const bool on : {true, false}) {
        rules_off = on ? 0 : 1u << static_cast<unsigned>(row.rule);
        const std::vector<Heard> heard = read(row.halves, Ending::silence, speed, row.expect);
        rules_off = 0;
        const Heard& expected = on ? row.with : row.without;
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].kind, expected.kind);
        EXPECT_EQ(heard[0].size, expected.size);
        EXPECT_EQ(heard[0].end, expected.end);
        EXPECT_EQ(heard[0].first_doubt, expected.first_doubt) << (on ? "with" : "without");
        EXPECT_EQ(heard[0].back_from, expected.back_from);
        if (expected.proven >= 0) {
          EXPECT_EQ(heard[0].proven, expected.proven);
        }
        if (heard[0].first_doubt < 0) {
          EXPECT_EQ(heard[0].bytes, truth(heard[0]));
        }
      }
    }
  }
}

// Files joined back to back: the next file's leader follows the data block's
// last cycle at once, then its header block. The block ends where its last
// cycle did only when exactly LEADER_CYCLES long cycles and the closing short
// one follow it: a cycle of the tape left over after a bit gained makes one
// more (or a short one before them), a cycle of the leader taken for the
// block's last after a bit lost one fewer, and a leader with a defect in it
// cannot be counted. The header block after it is heard whatever the count.
TEST(Reader, TheNextFileJoinedAtOnceIsCountedByItsLeader) {
  using K = BlockKind;
  using E = BlockEnd;
  const Expectation waiting = {3, 1e9};
  const Heard header = {K::header, HEADER_BLOCK_SIZE, E::complete, -1};
  // The data block, `change` made to it, then the next file's leader of
  // `cycles` long cycles (`defect` made to its halves) and its header block.
  auto joined = [](std::function<void(Halves&)> change, int cycles,
                   std::function<void(Halves&)> defect = {}) {
    Halves h = tape(change);
    Halves next;
    leader(next, cycles);
    if (defect) defect(next);
    bytes(next, header_block());
    h.insert(h.end(), next.begin(), next.end());
    return h;
  };
  auto none = [](Halves&) {};
  // Cycles 17 and 18 (two short ones in the third byte) merged by a lost
  // crossing pair into a clean long cycle: a bit lost unseen.
  auto merged = [](Halves& h) {
    h.erase(h.begin() + long(cycle_at(17)), h.begin() + long(cycle_at(19)));
    h.insert(h.begin() + long(cycle_at(17)), {{LONG_HALF}, {LONG_HALF}});
  };
  const struct {
    const char* what;
    Halves halves;
    std::vector<Heard> heard;
  } rows[] = {
      {"a leader of its own length",
       joined(none, LEADER_CYCLES),
       {{K::data, 5, E::complete, -1, -1, {}, 1}, header}},
      {"a cycle out of tolerance, a leader of its own length",
       joined(cycle_of(19, 0.74), LEADER_CYCLES),
       {{K::data, 5, E::complete, 2, -1, {}, 1}, header}},
      // The tape's last cycle left over after a bit gained.
      {"a long cycle more before the leader",
       joined([](Halves& h) { bit(h, true); }, LEADER_CYCLES),
       {{K::data, 5, E::goes_on, -1}, header}},
      {"a short cycle more before the leader",
       joined([](Halves& h) { bit(h, false); }, LEADER_CYCLES),
       {{K::data, 5, E::goes_on, -1}, header}},
      {"a leader a cycle longer",
       joined(none, LEADER_CYCLES + 1),
       {{K::data, 5, E::goes_on, -1}, header}},
      {"a leader a cycle shorter",
       joined(none, LEADER_CYCLES - 1),
       {{K::data, 5, E::goes_on, -1}, header}},
      // The leader's first cycle read as the block's last bit.
      {"a bit lost unseen in the block",
       joined(merged, LEADER_CYCLES),
       {{K::data, 5, E::goes_on, -1}, header}},
      {"a half of the leader out of its window",
       joined(none, LEADER_CYCLES, [](Halves& h) { h[3000].length = 0.8 * 2 * LONG_HALF; }),
       {{K::data, 5, E::goes_on, -1}, header}},
      {"a weak stretch in the leader",
       joined(none, LEADER_CYCLES,
              [](Halves& h) {
                for (size_t k = 5000; k < 5040; ++k) h[k].peak = 0.1f;
              }),
       {{K::data, 5, E::goes_on, -1}, header}},
      // Near its end, where a hunt begun after the defect would miss the leader.
      {"a half of the leader out of its window near its end",
       joined(none, LEADER_CYCLES,
              [](Halves& h) { h[h.size() - 200].length = 0.8 * 2 * LONG_HALF; }),
       {{K::data, 5, E::goes_on, -1}, header}},
  };
  for (const auto& row : rows) {
    for (double speed : {0.9, 1.0, 1.1}) {
      for (const bool on : {true, false}) {
        SCOPED_TRACE(std::string(row.what) + " at speed " + std::to_string(speed) +
                     (on ? "" : ", leader_counted off"));
        rules_off = on ? 0 : 1u << static_cast<unsigned>(Rule::leader_counted);
        const std::vector<Heard> heard = read(row.halves, Ending::silence, speed, waiting);
        rules_off = 0;
        ASSERT_EQ(heard.size(), row.heard.size());
        for (size_t k = 0; k < heard.size(); ++k) {
          // Without the rule no block after the bits came out ends complete.
          const bool counted = k == 0 && row.heard[k].end == E::complete;
          EXPECT_EQ(heard[k].kind, row.heard[k].kind);
          EXPECT_EQ(heard[k].size, row.heard[k].size);
          EXPECT_EQ(heard[k].end, on || !counted ? row.heard[k].end : E::goes_on);
          EXPECT_EQ(heard[k].first_doubt, row.heard[k].first_doubt);
          if (on && row.heard[k].proven >= 0) {
            EXPECT_EQ(heard[k].proven, row.heard[k].proven);
          }
          if (heard[k].first_doubt < 0 && heard[k].end == E::complete) {
            EXPECT_EQ(heard[k].bytes, truth(heard[k]));
          }
        }
      }
    }
  }
}

// A peaky tape: a high-pass lets every half fade below half its peak 85 us
// (0.12 of a long cycle) after its crossing, long and short alike, so the
// closing half of a block's last cycle, read as a 1, fades as every half does.
// Where the block's long halves fade so, the crossing that closes it tells its
// length (FADED_LIKE); a short closing half there, after a first half
// lengthened to a long one's, stays in doubt, and so does a closing half that
// fades early where the block's halves hold their level.
TEST(Reader, ThePeakyTapesLastCycleIsToldByItsCrossing) {
  using K = BlockKind;
  using E = BlockEnd;
  const double faded = 0.12 * 2 * LONG_HALF;
  // A data block of 40 bytes of 0xAA (a long cycle between two short ones,
  // heard often enough to be known) with its last byte `last`, each half
  // fading `faded` samples after its crossing where `peaky`, and the last
  // cycle's halves `first` and `second`.
  // (Of `size` bytes in all, a short block whose likes are not known yet, its
  // closing half then judged against a long half's length.)
  auto block = [=](uint8_t last, bool peaky, double first, double second, size_t size = 42) {
    Halves h;
    leader(h);
    std::vector<uint8_t> data(size, 0xAA);
    data[0] = COUNTLOW(int(size) - 2);
    data[1] = COUNTHIGH(int(size) - 2);
    data[size - 1] = last;
    bytes(h, data);
    h[h.size() - 2].length = first;
    h[h.size() - 1].length = second;
    for (Half& half : h)
      if (peaky || &half == &h.back()) half.fade = float(half.length - faded);
    return std::make_pair(h, data);
  };
  const struct {
    const char* what;
    std::pair<Halves, std::vector<uint8_t>> tape;
    int with;     // the first doubt with the rule, -1 for none
    int without;  // and without it
  } rows[] = {
      {"a peaky tape's last cycle, a long one", block(0xAA, true, LONG_HALF, LONG_HALF), -1, 41},
      // Read as a 1 by its length, 0.875 of a long cycle.
      {"a peaky tape's last cycle a short one, its first half lengthened to a long one's, its "
       "closing one stretched by half",
       block(0x2A, true, LONG_HALF, 1.5 * SHORT_HALF), 41, 41},
      {"a short block's peaky last cycle, a long one", block(0xAA, true, LONG_HALF, LONG_HALF, 4),
       -1, 3},
      {"a short block's peaky last cycle a short one stretched as in a long one",
       block(0x2A, true, LONG_HALF, 1.5 * SHORT_HALF, 4), 3, 3},
      {"halves that hold their level, the last one fading early",
       block(0xAA, false, LONG_HALF, LONG_HALF), 41, 41},
  };
  for (const auto& row : rows) {
    for (double speed : {0.9, 1.0, 1.1}) {
      for (const bool on : {true, false}) {
        SCOPED_TRACE(std::string(row.what) + " at speed " + std::to_string(speed) +
                     (on ? "" : ", fade_like off"));
        rules_off = on ? 0 : 1u << static_cast<unsigned>(Rule::fade_like);
        const int size = int(row.tape.second.size());
        const std::vector<Heard> heard =
            read(row.tape.first, Ending::silence, speed, {size - 2, 1e9});
        rules_off = 0;
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].kind, K::data);
        EXPECT_EQ(heard[0].size, size);
        EXPECT_EQ(heard[0].end, E::complete);
        EXPECT_EQ(heard[0].first_doubt, on ? row.with : row.without);
        if (heard[0].first_doubt < 0) {
          EXPECT_EQ(heard[0].bytes, row.tape.second);
        }
      }
    }
  }
}

// A peaky tape's high-pass leaves one half of tail after a block's last cycle
// as its signal stops. After a cycle out of tolerance one half of tone is a
// cycle more, unless it is like the tail the program's header left before
// silence (TAIL_LENGTH, TAIL_PEAK): then the block ends where its last cycle
// did, and its count is proven from its end as after silence. A half unlike
// it, or the tape's last cycle left over after a bit gained, is tone going on.
TEST(Reader, TheTailAfterTheHeaderIsTheTailAfterItsData) {
  using K = BlockKind;
  using E = BlockEnd;
  const Expectation waiting = {3, 1e9};
  const double tail = 0.47 * 2 * LONG_HALF;
  // The header block, its tail and the gap; the data block with cycle 19 out
  // of tolerance, `change` made to it, then a half of `after` samples.
  auto program = [=](std::function<void(Halves&)> change, double after) {
    Halves h = header_tape();
    h.push_back({tail, 0.9f});
    h.push_back({1900, 0.01f});
    Halves data = tape(both(cycle_of(19, 0.74), change));
    data.push_back({after, 0.85f});
    h.insert(h.end(), data.begin(), data.end());
    return h;
  };
  auto none = [](Halves&) {};
  const Heard header = {K::header, HEADER_BLOCK_SIZE, E::complete, -1};
  const struct {
    const char* what;
    Halves halves;
    BlockEnd with;
  } rows[] = {
      {"a tail like the header's", program(none, tail), E::complete},
      {"a tail longer by a tenth of a long cycle", program(none, tail + 0.1 * 2 * LONG_HALF),
       E::goes_on},
      {"the tape's last cycle left over, then the tail",
       program([](Halves& h) { bit(h, true); }, tail), E::goes_on},
  };
  for (const auto& row : rows) {
    for (double speed : {0.9, 1.0, 1.1}) {
      for (const bool on : {true, false}) {
        SCOPED_TRACE(std::string(row.what) + " at speed " + std::to_string(speed) +
                     (on ? "" : ", header_tail off"));
        rules_off = on ? 0 : 1u << static_cast<unsigned>(Rule::header_tail);
        const std::vector<Heard> heard = read(row.halves, Ending::silence, speed, waiting);
        rules_off = 0;
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[0].kind, header.kind);
        EXPECT_EQ(heard[0].end, header.end);
        EXPECT_EQ(heard[0].first_doubt, header.first_doubt);
        EXPECT_EQ(heard[1].kind, K::data);
        EXPECT_EQ(heard[1].size, 5);
        EXPECT_EQ(heard[1].end, on ? row.with : E::goes_on);
        EXPECT_EQ(heard[1].first_doubt, 2);
        if (on && row.with == E::complete) {
          EXPECT_EQ(heard[1].proven, 1);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tapetone::decode
