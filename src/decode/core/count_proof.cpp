// The count's proof: whether a block whose bytes came out as many as it
// holds, after a cycle out of tolerance, gained or lost no bit, and what the
// count tells of the bits in doubt.
#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/core/reader_parts.h"

namespace tapetone::decode {

namespace {

// The bits of a block around a stretch in doubt (see count_tells_bits): read
// from its start before `first`, from its end after the stretch's `bits`, and
// the stretch's as told so far; the halves heard in the stretch (shares of
// the long cycle).
struct Told {
  const Reader& r;
  const std::vector<uint8_t>& back;
  int first;
  int bits;
  int total;
  unsigned told[COUNT_BITS] = {};
  double halves[2 * (COUNT_BITS + 1)] = {};

  unsigned bit_at(int k) const {
    const HeardBlock& h = *r.heard;
    if (k < first) {
      const unsigned byte =
          k / BITS_PER_BYTE < h.size ? h.bytes[k / BITS_PER_BYTE] : r.block.byte.value;
      return (byte >> (k % BITS_PER_BYTE)) & 1u;
    }
    if (k < first + bits) return told[k - first];
    return (back[static_cast<size_t>(k / BITS_PER_BYTE)] >> (k % BITS_PER_BYTE)) & 1u;
  }
  // The context of the cycle of bit k (see Block), or -1 for the block's first
  // and last, whose neighbours are not bits.
  int context(int k) const {
    if (k <= 0 || k + 1 >= total) return -1;
    return context_of(bit_at(k - 1), bit_at(k), bit_at(k + 1));
  }
  // The first and the second half a cycle of bit k has, as the cycles of its
  // context were heard in the block (as nominal until enough were).
  double first_half(int k) const {
    const int c = context(k);
    if (c < 0 || r.block.likes.count[c] < LIKE_CYCLES) return nominal_half(bit_at(k));
    return r.block.likes.first[c];
  }
  double second_half(int k) const {
    const int c = context(k);
    if (c < 0 || r.block.likes.count[c] < LIKE_CYCLES) return nominal_half(bit_at(k));
    return r.block.likes.mean[c] - r.block.likes.first[c];
  }
};

// Whether a kept half, the long cycle `period` samples, is faint (see
// faint_half): no pair with such a half proves where a crossing moved.
bool faint(const Block& b, const KeptHalf& half, double period) {
  return faint_half(half.length / period, half.peak(), b.level);
}

// Whether the cycle of bit `bit` (its halves kept) has a faint half.
bool faint_cycle(const Reader& r, int bit, double period) {
  return faint(r.block, r.halves[static_cast<size_t>(2 * bit)], period) ||
         faint(r.block, r.halves[static_cast<size_t>(2 * bit + 1)], period);
}

// Whether the cycle of bit `k` of a stretch heard as many cycles as its bits,
// far from its like in length, is made up for by a cycle beside it (in the
// stretch or read clearly beside it): together within PAIR_MARGIN of cycles
// of their bits, one crossing between them moved, and not one long cycle
// split by a click.
bool made_up(const Told& t, int k) {
  const Reader& r = t.r;
  const int kept = static_cast<int>(r.halves.size());
  // (A faint neighbour makes up for nothing; see faint_half.)
  auto cycle = [&](int bit, Cycle& c, bool neighbour) {
    if (bit < 0 || bit >= t.total || 2 * bit + 1 >= kept) return false;
    if (neighbour && faint_cycle(r, bit, r.block.period)) return false;
    const double first = r.halves[static_cast<size_t>(2 * bit)].length / r.block.period;
    const double second = r.halves[static_cast<size_t>(2 * bit + 1)].length / r.block.period;
    c = {first, second, t.bit_at(bit) == 1, true};
    return true;
  };
  Cycle p;
  if (!cycle(k, p, false)) return false;
  for (int n : {k - 1, k + 1}) {
    Cycle q;
    if (!cycle(n, q, true)) continue;
    const Cycle& a = n < k ? q : p;
    const Cycle& b = n < k ? p : q;
    const bool split = !a.one && !b.one && one_long(a.first, a.second, b.first, b.second);
    if (displaced(a.length(), a.one, b.length(), b.one) && !split) return true;
  }
  return false;
}

// Whether the `heard` cycles of a stretch are as long as its bits, all long
// (`ones`) or all short, within COUNT_MARGIN.
bool one_bit_long(const Told& t, int heard, bool& ones) {
  double length = 0;
  for (int k = 0; k < 2 * heard; ++k) length += t.halves[k];
  ones = std::fabs(length - t.bits) <= COUNT_MARGIN;
  return ones || std::fabs(length - t.bits * SHORT_RATIO) <= COUNT_MARGIN;
}

// The `bits` of a stretch, as many cycles heard, all long or all short: told
// when the stretch is within COUNT_MARGIN of their length and each cycle is
// within COUNT_MARGIN of its bit's length and near its like in length, or
// made up for by a cycle beside it (see made_up).
bool same_told(Told& t, int heard) {
  bool ones = false;
  if (!one_bit_long(t, heard, ones)) return false;
  for (int c = 0; c < t.bits; ++c) t.told[c] = ones ? 1u : 0u;
  const double nominal = nominal_cycle(ones);
  for (int c = 0; c < heard; ++c) {
    const double x = t.halves[2 * c];
    const double y = t.halves[2 * c + 1];
    const int context = t.context(t.first + c);
    if (std::fabs(x + y - nominal) > COUNT_MARGIN ||
        (context >= 0 && !near_like(t.r.block, context, x + y, t.r.block.likes.first[context]) &&
         !made_up(t, t.first + c)))
      return false;
  }
  return true;
}

// Two cycles heard as two bits, the crossing between them moved (a click or
// a dip's edge): told when exactly one pair of bits has the pair's length
// within COUNT_MARGIN, the first cycle's first half and the second one's
// second half each within HALF_FLOOR of the halves of their likes, and the
// two halves beside the moved crossing together within HALF_FLOOR of theirs.
bool pair_told(Told& t) {
  const double* x = t.halves;
  int found = 0;
  unsigned pair[2] = {};
  for (unsigned bits = 0; bits < 4; ++bits) {
    t.told[0] = bits >> 1;
    t.told[1] = bits & 1u;
    const double nominal = nominal_cycle(t.told[0]) + nominal_cycle(t.told[1]);
    const int a = t.first;
    const bool fit = std::fabs(x[0] + x[1] + x[2] + x[3] - nominal) <= COUNT_MARGIN &&
                     std::fabs(x[0] - t.first_half(a)) <= HALF_FLOOR &&
                     std::fabs(x[3] - t.second_half(a + 1)) <= HALF_FLOOR &&
                     std::fabs(x[1] + x[2] - t.second_half(a) - t.first_half(a + 1)) <= HALF_FLOOR;
    if (fit) {
      ++found;
      pair[0] = t.told[0];
      pair[1] = t.told[1];
    }
  }
  t.told[0] = pair[0];
  t.told[1] = pair[1];
  return found == 1;
}

// The `bits` of a stretch heard as one cycle fewer, all long or all short:
// told when every half is within COUNT_MARGIN of a whole number of the bit's
// halves and the stretch within COUNT_MARGIN of the bits' length (two short
// cycles a codec merged into one of halves 0.70 and 0.30 of a long one).
bool merged_told(Told& t, int heard) {
  bool ones = false;
  if (!one_bit_long(t, heard, ones)) return false;
  const double unit = nominal_half(ones);
  for (int k = 0; k < 2 * heard; ++k) {
    const double n = std::round(t.halves[k] / unit);
    if (n < 1 || std::fabs(t.halves[k] - n * unit) > COUNT_MARGIN) return false;
  }
  for (int c = 0; c < t.bits; ++c) t.told[c] = ones ? 1u : 0u;
  return true;
}

// The `bits` of a stretch heard as one cycle more, all long or all short:
// told when one of its halves is a piece shorter than any half of a bit (a
// click's crossing pair, left where bridging it fitted no bit) and the
// stretch is within COUNT_MARGIN of the bits' length: a click takes no time
// from the signal.
bool split_told(Told& t, int heard) {
  bool ones = false;
  if (!one_bit_long(t, heard, ones)) return false;
  bool piece = false;
  for (int k = 0; k < 2 * heard; ++k) piece = piece || t.halves[k] < CLICK_SHARE;
  if (!piece) return false;
  for (int c = 0; c < t.bits; ++c) t.told[c] = ones ? 1u : 0u;
  return true;
}

// Bit `k` of the block as read from its start.
unsigned forward_bit(const Reader& r, int k) {
  return (r.heard->bytes[k / BITS_PER_BYTE] >> (k % BITS_PER_BYTE)) & 1u;
}

// The first and the second half of a cycle of bit `one` between bits `before`
// and `after` as the cycles of that context were heard in the block (as nominal
// until enough were, or where `before` or `after` is -1: no bit).
void like_halves(const Block& b, int before, unsigned one, int after, double& first,
                 double& second) {
  const int c = before < 0 || after < 0 ? -1 : context_of(before, one, after);
  if (c < 0 || b.likes.count[c] < LIKE_CYCLES) {
    first = second = nominal_half(one);
    return;
  }
  first = b.likes.first[c];
  second = b.likes.mean[c] - b.likes.first[c];
}

// Whether the two cycles of bits `a` and `a + 1`, the long cycle then
// `period` samples, hold the bits the reading from the start gave them,
// whatever crossing between them moved: exactly one pair of bits fits their
// length (within PAIR_MARGIN), their outer halves and the two halves beside
// the crossing between them (each within HALF_FLOOR of their likes'), and it
// is the one read; and no reading with a cycle more or fewer can be: no half
// is MERGED_HALF or more (the three halves a lost crossing pair merges), the
// outer ones are no click's pieces (CLICK_SHARE), and two short cycles could
// not be one long one split by a click. (Three cycles, their two crossings
// between them free, would fit a stretch in time that turned a short cycle
// into a long one.)
bool pair_in_place(const Reader& r, int a, double period) {
  const Block& b = r.block;
  const int total = BITS_PER_BYTE * b.expected;
  // (Not the last cycle: its closing half bends as the signal stops.)
  if (a < 0 || a + 2 >= total || 2 * a + 4 > static_cast<int>(r.halves.size())) return false;
  double x[4];
  for (int k = 0; k < 4; ++k) {
    const KeptHalf& half = r.halves[static_cast<size_t>(2 * a + k)];
    x[k] = half.length / period;
    if (x[k] >= MERGED_HALF || ((k == 0 || k == 3) && x[k] < CLICK_SHARE) || faint(b, half, period))
      return false;
  }
  const unsigned p_read = forward_bit(r, a);
  const unsigned q_read = forward_bit(r, a + 1);
  if (!p_read && !q_read && one_long(x[0], x[1], x[2], x[3])) return false;
  const int before = a > 0 ? static_cast<int>(forward_bit(r, a - 1)) : -1;
  const int after = static_cast<int>(forward_bit(r, a + 2));
  const double sum = x[0] + x[1] + x[2] + x[3];
  int found = 0;
  bool same = false;
  for (unsigned p = 0; p < 2; ++p) {
    for (unsigned q = 0; q < 2; ++q) {
      double f1, s1, f2, s2;
      like_halves(b, before, p, static_cast<int>(q), f1, s1);
      like_halves(b, static_cast<int>(p), q, after, f2, s2);
      const double nominal = nominal_cycle(p) + nominal_cycle(q);
      if (std::fabs(sum - nominal) <= PAIR_MARGIN && std::fabs(x[0] - f1) <= HALF_FLOOR &&
          std::fabs(x[3] - s2) <= HALF_FLOOR && std::fabs(x[1] + x[2] - s1 - f2) <= HALF_FLOOR) {
        ++found;
        same = p == p_read && q == q_read;
      }
    }
  }
  return found == 1 && same;
}

// Whether the bit of cycle `k` is told where it lies: by the pair it makes
// with the cycle before or after it (see pair_in_place).
bool told_in_place(const Reader& r, int k, double period) {
  return pair_in_place(r, k - 1, period) || pair_in_place(r, k, period);
}

// Whether a cycle in doubt of the block gained or lost a bit for sure: it is
// longer than any cycle of a bit, or shorter, and no cycle beside it makes up
// for it (see displaced). The count then came out right only because
// something else made up for it, which may be the block's end itself (a
// click just after the signal stops, taken for its last cycle). So too, for
// want of a look at them, where cycles in doubt were not kept (see Block).
bool slip_for_sure(const Reader& r) {
  const Block& b = r.block;
  const int kept = static_cast<int>(r.halves.size());
  auto length = [&](int bit, double period) {
    return (r.halves[static_cast<size_t>(2 * bit)].length +
            r.halves[static_cast<size_t>(2 * bit + 1)].length) /
           period;
  };
  for (int n = 0; n < b.doubts.cycles; ++n) {
    const int k = b.doubts.bit[n];
    const double period = b.doubts.period[n];
    if (2 * k + 1 >= kept) continue;
    const double x = length(k, period);
    if (x <= LONG_HIGH && x >= SHORT_LOW) continue;
    const bool one = x > ONE_THRESHOLD;
    bool compensated = false;
    for (int m : {k - 1, k + 1}) {
      if (m < 0 || 2 * m + 1 >= kept) continue;
      const double y = length(m, period);
      compensated = compensated || displaced(x, one, y, y > ONE_THRESHOLD);
    }
    if (!compensated) return true;
  }
  return !b.doubts.kept;
}

// The bit of the block's first cycle in doubt that is not told where it lies
// (see told_in_place), those before it all told; -1 for none.
int first_untold(const Reader& r) {
  const Block& b = r.block;
  if (!b.doubts.kept) return b.doubts.first_bit;
  int first = -1;
  for (int n = 0; n < b.doubts.cycles; ++n) {
    const int k = b.doubts.bit[n];
    if ((first < 0 || k < first) && !told_in_place(r, k, b.doubts.period[n])) first = k;
  }
  return first;
}

// Whether every cycle in doubt of the block was one out of tolerance or far
// from its like (none weak) whose bit the pair it makes with a cycle beside
// it tells where it lies (see told_in_place). With the count proven, the
// block's bits are then proven too.
bool all_told_in_place(const Reader& r) {
  const Block& b = r.block;
  if (!b.doubts.kept || b.doubts.cycles == 0) return false;
  for (const Doubt& d : r.heard->doubts)
    if (d.weak > 0) return false;
  for (int n = 0; n < b.doubts.cycles; ++n) {
    const int k = b.doubts.bit[n];
    const double period = b.doubts.period[n];
    if (!told_in_place(r, k, period)) return false;
  }
  return true;
}

}  // namespace

// Whether the block is a header block all of whose bytes came out and whose
// fill, from its last doubt on (FILL_PROOF bytes at least), reads as FILL: no
// bit was gained or lost before them, so its count needs no proof from its end.
bool fill_aligns(const Reader& r) {
  const HeardBlock& h = *r.heard;
  if (!r.block.kind_known || h.kind != BlockKind::header || h.size != HEADER_BLOCK_SIZE)
    return false;
  int from = HEADER_FILL_AT;
  for (const Doubt& d : h.doubts) from = std::max(from, d.to);
  if (HEADER_BLOCK_SIZE - from < FILL_PROOF) return false;
  for (int k = from; k < HEADER_BLOCK_SIZE; ++k)
    if (h.bytes[k] != FILL) return false;
  return true;
}

// A block that ends where its signal did after a cycle out of tolerance is
// read from its end too: after its last such cycle the two readings must
// agree, or the count that came out right does not prove that no cycle was
// gained or lost there (the signal's end may have made up for it). Where the
// cycles in doubt lie together and the readings reach them from both sides,
// the count may tell their bits (count_tells_bits): the block is then proven.
void check_count(Reader& r) {
  HeardBlock& h = *r.heard;
  const Block& b = r.block;
  if (!misfit(h) || b.expected <= 0 || h.size != b.expected || b.last.half < 0) return;
  // (Where the recording ended with the last cycle, nothing shows that the
  // signal stopped there rather than a cycle or more on.)
  if (b.last.unheard) {
    h.count_proven = false;
    return;
  }
  int after = 0;  // the byte after the last cycle out of tolerance
  for (const Doubt& d : h.doubts)
    if (d.cycles > 0) after = d.to;
  const int from = read_backward(r, b.last.half, r.back);
  if (b.last.closing_peak >= END_SHARE * b.level && count_tells_bits(r, r.back)) {
    h.doubts.clear();
    return;
  }
  bool agree = from < b.expected;
  for (int k = std::max(from, after); k < b.expected; ++k)
    agree = agree && r.back[static_cast<size_t>(k)] == h.bytes[k];
  // (A tape's band rings on after its signal stops: a cycle of that ringing,
  // weaker than the signal, can be taken for the last one. It proves nothing.)
  h.count_proven = rule_on(Rule::ends_agree) && agree && from <= after &&
                   b.last.closing_peak >= END_SHARE * b.level && !slip_for_sure(r);
  if (h.count_proven && rule_on(Rule::told_in_place) && all_told_in_place(r)) h.doubts.clear();
}

// Whether the stretch between the bits read clearly from the block's start
// (up to its first doubt not told where it lies) and those read clearly from
// its end (`back`, of `read_backward`) holds the bits the count leaves it,
// and which: COUNT_BITS at most. Then writes the block's bits from that doubt
// on into its bytes. The count rules out a cycle gained or lost in the stretch; what the
// cycles there must show depends on how many were heard:
// - as many as the bits, all of one bit: the stretch within COUNT_MARGIN of
//   their length, and each cycle within COUNT_MARGIN of its bit's length and
//   near the cycles of its like in length (what was in doubt was a crossing
//   inside it, or a click splitting it with the one before): a cycle
//   stretched or squeezed in time, which no count shows, stays in doubt;
// - two, of any bits: one crossing between them moved (see pair_told);
// - one fewer than the bits, all of one bit: halves a codec merged, each
//   within COUNT_MARGIN of a whole number of the bit's halves, and all
//   together within COUNT_MARGIN of the bits' length;
// - one more than the bits, all of one bit: a click's piece among them (see
//   split_told).
// A weak cycle there stays in doubt, and so do two faint ones in a row (see
// faint_half; any half below WEAK_SHARE of the level where heard as a cycle
// fewer): noise or a codec may have made their crossings.
bool count_tells_bits(Reader& r, const std::vector<uint8_t>& back) {
  HeardBlock& h = *r.heard;
  const Block& b = r.block;
  const int first = first_untold(r);
  const int total = BITS_PER_BYTE * b.expected;
  const int bits = total - first - r.back_bits;
  const int from_half = 2 * first;
  const int heard = (r.back_half - from_half) / 2;
  // (The reading from the end must have read the last cycle, whose closing
  // half bends as the signal stops, and the stretch hold whole cycles.)
  if (first < 0 || bits < 1 || bits > COUNT_BITS || heard < 1 || heard < bits - 1 ||
      heard > bits + 1 || r.back_bits < 1 || (r.back_half - from_half) % 2 != 0)
    return false;
  // The crossing where the reading from the end stopped bounds the stretch:
  // it must not lie where the signal sat at the middle level.
  if (r.halves[static_cast<size_t>(r.back_half) - 1].slow()) return false;
  // No other doubt lies beyond the stretch, and none is of a weak cycle.
  const int last_byte = (first + bits - 1) / BITS_PER_BYTE;
  for (const Doubt& d : h.doubts)
    if (d.from > last_byte || d.weak > 0) return false;
  Told t = {r, back, first, bits, total};
  // Two faint cycles in a row there (see faint_half) may be crossings a codec
  // or noise made in a dropout, which fit the stretch's length as well as the
  // tape's bits do; where the stretch is heard as a cycle fewer, so may any
  // half below WEAK_SHARE of the level (halves merged leave no piece).
  bool faint_before = false;
  for (int c = 0; c < heard; ++c) {
    const bool faint_here = faint_cycle(r, first + c, b.period);
    if (faint_here && faint_before) return false;
    faint_before = faint_here;
  }
  for (int k = 0; k < 2 * heard; ++k) {
    const KeptHalf& half = r.halves[static_cast<size_t>(from_half + k)];
    if (heard < bits && half.peak() < WEAK_SHARE * b.level) return false;
    t.halves[k] = half.length / b.period;
  }
  const bool told = heard == bits ? (rule_on(Rule::count_same) && same_told(t, heard)) ||
                                        (heard == 2 && rule_on(Rule::count_pair) && pair_told(t))
                    : heard < bits ? rule_on(Rule::count_merged) && merged_told(t, heard)
                                   : rule_on(Rule::count_split) && split_told(t, heard);
  if (!told) return false;
  for (int byte = first / BITS_PER_BYTE; byte < b.expected; ++byte) {
    unsigned value = 0;
    for (int bit = 0; bit < BITS_PER_BYTE; ++bit)
      value |= t.bit_at(BITS_PER_BYTE * byte + bit) << bit;
    h.bytes[byte] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace tapetone::decode
