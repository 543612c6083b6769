// Breaking off: where the forward reading of a block of known length fails,
// its half cycles are kept until its signal stops, and it is read backward
// from there.
#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/core/reader_parts.h"

namespace tapetone::decode {

namespace {

// Whether the kept halves from `from` up to the reading from the end last
// long enough to hold `bits` bits, each a short cycle at the shortest
// (BETWEEN_MARGIN, BETWEEN_SLACK).
bool holds_bits(const Reader& r, int from, int bits) {
  if (bits < 0) return false;
  double time = 0;
  for (int k = from; k < r.back_half; ++k) time += r.halves[static_cast<size_t>(k)].length;
  const double cycles = time / r.block.period;
  return cycles >= bits * SHORT_RATIO * (1 - BETWEEN_MARGIN) - BETWEEN_SLACK;
}

// Whether the reading from the end (r.back_bits cycles, from kept half
// r.back_half on) lies where the forward reading, clear up to bit `first` and
// read on in doubt up to bit `reached`, leaves room for it. Where it reads
// halves the forward reading read clearly, it reads them as the same bits of
// the block; where a stretch lies between the two, its time holds the bits
// the block's length leaves it: from the first doubt on, and from where the
// forward reading stopped on (the bits it read in doubt took their halves,
// however it read them). A reading begun where the block's signal did not
// end (the signal lost in a dropout and quiet after it, dips near its end, a
// dip that lasts past the block's end, its last bits too faint) lies
// elsewhere, and leaves too little time after the forward reading's last bit.
bool back_in_place(const Reader& r, int first, int reached) {
  const Block& b = r.block;
  if (r.back_bits == 0) return true;
  const int placed = BITS_PER_BYTE * b.expected - r.back_bits;
  if (r.back_half < 2 * first) return r.back_half == 2 * placed;
  if (!holds_bits(r, 2 * first, placed - first)) return false;
  return r.back_half < 2 * reached || holds_bits(r, 2 * reached, placed - reached);
}

// Whether byte `k` of the block lies in a doubt of the forward reading.
bool in_forward_doubt(const HeardBlock& h, int k) {
  for (const Doubt& d : h.doubts)
    if (k >= d.from && k < d.to) return true;
  return false;
}

// Ends a block whose forward reading broke off, its signal having stopped
// after half `last`: reads it backward from there and keeps, of each byte, the
// reading that was clear (the forward one up to its first doubt). A reading
// from the end that does not lie where the forward reading leaves room for it
// is not the tape's: the two disagree.
void end_both_ways(Reader& r, int last, double at) {
  HeardBlock& h = *r.heard;
  Block& b = r.block;
  std::vector<uint8_t>& back = r.back;
  const int from = read_backward(r, last, back);
  const int reached = BITS_PER_BYTE * h.size + b.byte.bit;
  const int first = b.doubts.first_bit >= 0 ? std::min(b.doubts.first_bit, reached) : reached;
  const bool in_place = back_in_place(r, first, reached);
  if (count_tells_bits(r, back)) {
    h.doubts.clear();
    h.size = b.expected;
    h.back_from = from;
    h.ends_agree = true;
    h.end_at = at;
    end_block(r, BlockEnd::both_ends, at);
    return;
  }
  // Where it broke off is in doubt, unless a doubt before already is.
  if (h.doubts.empty() || h.doubts.back().to < b.broken.at_byte) {
    h.size = std::min(h.size, b.broken.at_byte);
    doubt(r, b.broken.at, true);
  }
  // Where both read a byte clearly, they agree; in a data block the reading
  // from the end lies where the forward one leaves room for it, and the
  // forward reading's bytes after a doubt of its own count as clear (after a
  // lone doubt it read on in place, or a slip there shifted them; either way
  // a reading from the end that disagrees with them may be the wrong one). (A
  // header's fill proves its fields by itself: a tail after it that the
  // reading from the end began on costs them nothing.)
  const bool data = h.kind == BlockKind::data;
  const int forward = h.doubts.front().from;
  const int compared = data ? b.broken.at_byte : forward;
  bool agree = !data || in_place;
  for (int k = from; k < std::min(compared, b.expected); ++k)
    agree = agree && (in_forward_doubt(h, k) || h.bytes[k] == back[static_cast<size_t>(k)]);
  for (int k = std::max(from, std::min(forward, h.size)); k < b.expected; ++k)
    h.bytes[k] = back[static_cast<size_t>(k)];
  for (int k = h.size; k < std::min(from, b.expected); ++k) h.bytes[k] = 0;
  h.size = b.expected;
  h.back_from = from;
  h.ends_agree = agree;
  h.end_at = at;
  end_block(r, BlockEnd::both_ends, at);
}

}  // namespace

// Reads the kept half cycles backward from `last` (the block's last signal-strong
// half) into `back`, the byte of the block each bit belongs to counted from
// the block's end; gives the first byte read clearly from the end (bytes
// before it were not).
int read_backward(Reader& r, int last, std::vector<uint8_t>& back) {
  const Block& b = r.block;
  const int expected = b.expected;
  back.assign(static_cast<size_t>(expected), 0);
  double period = b.period;
  float level = b.level;
  int t = 0;                // bits read from the end
  bool weak_after = false;  // the first half of the cycle after was weak
  r.back_bits = 0;
  r.back_half = last + 1;
  // The last cycle: its first half tells its bit (the closing half, if any,
  // stretches as the signal stops).
  int j = last % 2 == 0 ? last : last - 1;
  if (j < 0) return expected;
  {
    const KeptHalf& f = r.halves[static_cast<size_t>(j)];
    const double first = f.length / period;
    const bool one = 2 * first > ONE_THRESHOLD;
    const float closing = last % 2 == 1 ? r.halves[static_cast<size_t>(last)].peak() : f.peak();
    if (!fits(2 * first, first, first, one) || f.slow() || f.peak() < b.weak * level ||
        closing < SIGNAL_SHARE * level)
      return expected;
    back[static_cast<size_t>(expected - 1)] |= static_cast<uint8_t>((one ? 1u : 0u) << 7);
    weak_after = f.peak() < b.weak * level;
    t = 1;
  }
  // The cycle after the one being read (in time), as the forward reading
  // judged its cycles against their like.
  Cycle after = {};
  // Only cycles without a faint half make up for a neighbour far from its
  // like, and two faint ones in a row far from their like are in doubt (see
  // faint_half and judge_pending, forward.cpp).
  auto strong = [&](Cycle c, float first_peak, float second_peak) {
    if (faint_half(c.first, first_peak, level) || faint_half(c.second, second_peak, level))
      c.known = false;
    return c;
  };
  Cycle after_strong = {};
  for (j -= 2; j >= 0 && t < BITS_PER_BYTE * expected; j -= 2, ++t) {
    const KeptHalf& f = r.halves[static_cast<size_t>(j)];
    const KeptHalf& g = r.halves[static_cast<size_t>(j + 1)];
    const double length = f.length + g.length;
    const double ratio = length / period;
    const bool one = ratio > ONE_THRESHOLD;
    const float peak = std::max(f.peak(), g.peak());
    if (!fits(ratio, f.length / period, g.length / period, one) || f.slow() || g.slow() ||
        weak_cycle(one, f.peak(), g.peak(), false, b.weak * level) ||
        (g.peak() < b.weak * level && weak_after))
      break;
    const Cycle here = {f.length / period, g.length / period, one, true};
    Cycle before = {};
    Cycle before_strong = {};
    if (j >= 2) {
      const KeptHalf& u = r.halves[static_cast<size_t>(j - 2)];
      const KeptHalf& v = r.halves[static_cast<size_t>(j - 1)];
      const double x = u.length / period;
      const double y = v.length / period;
      before = {x, y, x + y > ONE_THRESHOLD, fits(x + y, x, y, x + y > ONE_THRESHOLD)};
      before_strong = strong(before, u.peak(), v.peak());
    }
    // The cycle before the first is the leader's closing short one.
    const bool before_one = j >= 2 && before.one;
    const int context = context_of(before_one, one, after.one);
    const Cycle here_strong = strong(here, f.peak(), g.peak());
    const bool faint_beside = !after_strong.known || (before.known && !before_strong.known);
    if (after.known && !near_like(b, context, ratio, here.first) &&
        ((!here_strong.known && faint_beside) ||
         far_in_doubt(before_strong, here, after_strong,
                      near_like(b, context, ratio, b.likes.first[context]))))
      break;
    after = here;
    after_strong = here_strong;
    weak_after = f.peak() < b.weak * level;
    period = period_after(period, length, one);
    level = level_after(level, peak);
    const int byte = expected - 1 - t / BITS_PER_BYTE;
    const int bit = BITS_PER_BYTE - 1 - t % BITS_PER_BYTE;
    back[static_cast<size_t>(byte)] |= static_cast<uint8_t>((one ? 1u : 0u) << bit);
  }
  r.back_bits = t;
  r.back_half = j + 2;
  // Bytes all of whose bits were read.
  return expected - t / BITS_PER_BYTE;
}

// Whether the block's length is sure enough to place the bytes read from its
// end: a header block's own, or the one the waiting header gives.
bool length_sure(const Reader& r) {
  const bool waited = header_waits(r, r.heard->leader_at);
  return r.block.expected >= 0 && r.block.kind_known &&
         (r.heard->kind == BlockKind::header || waited);
}

// The forward reading broke off at `at` (a cycle that fits nothing, a gap, or
// tone after the last byte): the block's half cycles are kept until its signal
// stops, when it can be read from both ends; without a known length it ends as
// `end` at once.
void break_off(Reader& r, BlockEnd end, double at) {
  Block& b = r.block;
  if (!length_sure(r) || !rule_on(Rule::read_backward)) {
    end_block(r, end, at);
    return;
  }
  b.broken.off = true;
  b.broken.at_byte = r.heard->size;
  b.broken.at = at;
  // Tone after the last byte: a bit or two gained, or a leader that follows
  // at once; else the rest of the block.
  const int kept = static_cast<int>(r.halves.size());
  b.broken.keep_limit =
      end == BlockEnd::goes_on
          ? kept + GOES_ON_HALVES
          : kept + 2 * BITS_PER_BYTE * (b.expected - r.heard->size) + BROKEN_OFF_SLACK;
  b.broken.last_half = static_cast<int>(r.halves.size()) - 2;
  b.broken.strong_end = at;
  b.broken.lone_tone = end == BlockEnd::goes_on && b.after.halves <= 1;
}

// Ends a block whose forward reading broke off where its signal stopped:
// read from both ends from its last signal-strong half, when that half
// closed a cycle, or the half after it, which the signal stopped in, is
// signal-strong: the
// last cycle's closing half, stretched (the half open since the last
// crossing peaking at `open_peak`, when none was kept after it). Else the
// last signal-strong half, a cycle's first half by its polarity, may as well be the
// tail the signal leaves as it stops (a tape's high-pass makes one, strong on
// a peaky tape) as the first half of a last cycle whose closing half is lost:
// where the block ends is not known to a half, and it is not read backward.
// (So too when all that came after its last byte was one half of tone.)
void end_broken_off(Reader& r, float open_peak) {
  Block& b = r.block;
  const int kept = static_cast<int>(r.halves.size());
  const float closing = b.broken.last_half + 1 < kept
                            ? r.halves[static_cast<size_t>(b.broken.last_half) + 1].peak()
                            : open_peak;
  if (b.broken.lone_tone || (b.broken.last_half % 2 == 0 && closing < SIGNAL_SHARE * b.level)) {
    end_block(r, all_in(r) ? BlockEnd::goes_on : BlockEnd::lost, r.heard->end_at);
    return;
  }
  r.halves.resize(static_cast<size_t>(std::max(0, b.broken.last_half + 1)));
  end_both_ways(r, b.broken.last_half, b.broken.strong_end);
}

// A half cycle after the forward reading broke off, already kept: ends the
// block where the signal stopped, or when far more halves came than its bits.
void half_after_break(Reader& r, double half, float peak, double at) {
  Block& b = r.block;
  const int count = static_cast<int>(r.halves.size());
  const double limit = DROPOUT_CYCLES * b.period;
  const bool strong = peak >= SIGNAL_SHARE * b.level;
  if (count > b.broken.keep_limit) {
    // (Unless the tone is the next file's leader, to be counted.)
    if (!count_next_leader(r)) end_block(r, BlockEnd::goes_on, at);
    return;
  }
  if (strong && half <= limit) {
    b.broken.last_half = count - 1;
    b.broken.strong_end = at + half;
    b.broken.lone_tone = false;
    return;
  }
  if ((strong && half > limit) || at + half - b.broken.strong_end > limit) end_broken_off(r);
}

// Whether a half open for `open` samples is a gap that leaves bits of a block
// of known length missing: a dropout, or a bit lost before the signal stopped.
// The block is then read from its end, as the crossing closing that gap would
// have it read.
bool gap_with_bits_missing(const Reader& r, double open) {
  const Block& b = r.block;
  return r.state == ReaderState::block && !b.broken.off && b.phase == Phase::bits && !all_in(r) &&
         length_sure(r) && open > GAP_HALF * b.period;
}

}  // namespace tapetone::decode
