// The forward reading of a block: half cycles into bit cycles, each judged
// against its window and against its like, bits into bytes, the block's kind
// and length from its first bytes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/core/reader_parts.h"

namespace tapetone::decode {

namespace {

// Keeps the bit of a cycle in doubt out of tolerance or far from its like, to
// be told where it lies (see told_in_place).
void keep_doubt(Block& b, int bit) {
  if (b.doubts.cycles == DOUBT_CYCLES) {
    b.doubts.kept = false;
    return;
  }
  b.doubts.bit[b.doubts.cycles] = bit;
  b.doubts.period[b.doubts.cycles] = b.period;
  ++b.doubts.cycles;
}

// Notes a cycle that fitted its window far from its like, at `at`, bit `bit`
// of the block (in the byte being read or an earlier one): a cycle out of
// tolerance there.
void doubt_at(Reader& r, int bit, double at) {
  HeardBlock& h = *r.heard;
  Block& b = r.block;
  const int byte = bit / BITS_PER_BYTE;
  if (b.doubts.first_bit < 0 || bit < b.doubts.first_bit) b.doubts.first_bit = bit;
  keep_doubt(b, bit);
  if (byte >= h.size) {
    doubt(r, at, true);
    return;
  }
  if (h.doubts.empty() || h.doubts.back().to < byte) h.doubts.push_back({byte, byte, at, 0, 0});
  Doubt& d = h.doubts.back();
  d.to = std::max(d.to, byte + 1);
  d.cycles += 1;
  if (byte < HEADER_NAME_AT) b.byte.head_doubtful[byte] = true;
}

// Decides whether the block is a header block once its first bytes tell: the
// lead-in, all heard, or all but one byte that was in doubt. A data block is as
// long as the waiting header says, when its count bytes agree; else as its
// count bytes say when no header waits; else as long as its signal lasts.
void decide_kind(Reader& r) {
  Block& b = r.block;
  HeardBlock& h = *r.heard;
  if (!b.kind_known) {
    int wrong = 0;
    bool clearly_wrong = false;
    for (int k = 0; k < h.size; ++k) {
      if (h.bytes[k] == LEAD_IN[k]) continue;
      ++wrong;
      clearly_wrong = clearly_wrong || !b.byte.head_doubtful[k];
    }
    if (clearly_wrong || wrong > 1) {
      b.kind_known = true;
      h.kind = BlockKind::data;
    } else if (h.size == HEADER_NAME_AT) {
      b.kind_known = true;
      h.kind = BlockKind::header;
      b.expected = HEADER_BLOCK_SIZE;
    }
  }
  if (b.kind_known && h.kind == BlockKind::data) {
    const bool waited = header_waits(r, leader_began(h));
    // Read for the header's length from the start, so that the last cycle is
    // known for what it is even in the count bytes.
    if (waited && h.size < COUNT_BYTES) b.expected = COUNT_BYTES + r.expect.length;
    if (h.size == COUNT_BYTES) {
      const int counted = COUNTLENGTH(h.bytes[0], h.bytes[1]);
      b.expected = !waited || counted == r.expect.length ? COUNT_BYTES + counted : -1;
    }
  }
  h.expected = b.expected;
  // Room for all the block's half cycles at once: keeping them never copies.
  if (b.expected >= 0)
    r.halves.reserve(static_cast<size_t>(2 * BITS_PER_BYTE * b.expected + 2 * BROKEN_OFF_SLACK));
}

// Takes the byte just completed.
void push_byte(Reader& r) {
  Block& b = r.block;
  HeardBlock& h = *r.heard;
  if (h.size < HEADER_NAME_AT) b.byte.head_doubtful[h.size] = b.byte.doubtful;
  h.bytes[h.size++] = static_cast<uint8_t>(b.byte.value);
  b.byte.value = 0;
  b.byte.bit = 0;
  b.byte.doubtful = false;
  decide_kind(r);
}

// Whether the block's first two bytes were long cycles but for LEADER_SHORTS,
// as no header block begins and only data blocks of more than 61,000 bytes
// do (unless a header waits for one): the leader went on, and what closed it
// was a click or a defect in it.
bool leader_goes_on(const Reader& r) {
  const HeardBlock& h = *r.heard;
  if (h.size != COUNT_BYTES || r.block.byte.bit != 0) return false;
  const int longs = __builtin_popcount(h.bytes[0]) + __builtin_popcount(h.bytes[1]);
  return longs >= 2 * BITS_PER_BYTE - LEADER_SHORTS &&
         r.expect.length != COUNTLENGTH(h.bytes[0], h.bytes[1]);
}

// As near_like, and learns from the cycle when it is near.
bool near_its_like(Block& b, int context, double ratio, double first) {
  if (!near_like(b, context, ratio, first)) return false;
  int& count = b.likes.count[context];
  const double d = ratio - b.likes.mean[context];
  const double e = first - b.likes.first[context];
  ++count;
  const double w = count < LIKE_CYCLES ? 1.0 / count : LIKE_FOLLOW;
  b.likes.mean[context] += d * w;
  b.likes.spread[context] += (d * d * (1 - w) - b.likes.spread[context]) * w;
  b.likes.first[context] += e * w;
  b.likes.first_spread[context] += (e * e * (1 - w) - b.likes.first_spread[context]) * w;
  return true;
}

// A cycle comes, its halves `first` and `second` (shares of the long cycle),
// read as bit `one`: the cycle before it, waiting for it, is judged against
// its like, and in doubt (its byte) when far from them (see far_in_doubt).
void judge_pending(Reader& r, double first, double second, bool one) {
  Block& b = r.block;
  if (!b.likes.pending.known) return;
  b.likes.pending.known = false;
  const int context = context_of(b.likes.pending_before, b.likes.pending.one, one);
  const Cycle& q = b.likes.before;
  const Cycle p = {b.likes.pending.first, b.likes.pending.second, b.likes.pending.one, true};
  const Cycle n = {first, second, one, true};
  // Before its like are known, a cycle that with the one beside it could be
  // one long cycle split by a click is in doubt all the same. (Any cycle, not
  // only one far from its like: the click's piece is then one no half of a
  // bit can be, lest jitter alone put a block's first cycles in doubt.)
  if (b.likes.count[context] < LIKE_CYCLES && split_long(q, p, n, CLICK_SHARE)) {
    doubt_at(r, b.likes.pending_bit, b.likes.pending_at);
    return;
  }
  // (How far it lay from its like, measured before it joins them: the
  // program's margin is its farthest cycle's.)
  const bool judged = b.likes.count[context] >= LIKE_CYCLES;
  const double spreads2 =
      judged ? like_spreads2(b, context, b.likes.pending_ratio, b.likes.pending.first) : 0;
  if (!near_its_like(b, context, b.likes.pending_ratio, b.likes.pending.first)) {
    const bool length_near = near_like(b, context, b.likes.pending_ratio, b.likes.first[context]);
    if (far_in_doubt_by_likes(b, q, p, n, length_near)) {
      doubt_at(r, b.likes.pending_bit, b.likes.pending_at);
      return;
    }
  }
  Weakest& weakest = r.heard->weakest;
  if (judged && (spreads2 > weakest.spreads2 || weakest.bit < 0))
    weakest = {spreads2, b.likes.pending_at, b.likes.pending_bit};
}

// One bit cycle of `length` samples, begun at `at`, its halves `first` and
// `second` (shares of the long cycle) peaking at `first_peak` and
// `second_peak`; `slow` when a crossing in it settled slowly; `last` for the
// block's last cycle. Gives false when the signal counts as lost.
bool take_cycle(Reader& r, double length, double first, double second, float first_peak,
                float second_peak, bool slow, double at, bool last = false) {
  Block& b = r.block;
  // Bits come at random: selects rather than branches where they decide.
  // The reciprocal of the length as it was a cycle ago: dividing by the length
  // just updated would make every cycle wait for the last one's division.
  const double ratio = length * b.inverse;
  const bool one = ratio > ONE_THRESHOLD;
  const bool fit = fits(ratio, first, second, one) && !slow;
  // (The cycle before the last bends as well as the signal stops.)
  const Cycle waiting = b.likes.pending;
  if (last)
    b.likes.pending.known = false;
  else
    judge_pending(r, first, second, one);
  b.likes.before = waiting;
  const bool before_one = b.reading.last_one;
  b.reading.last_one = one;
  if (fit && !last) {
    b.likes.pending = {first, second, one, true};
    b.likes.pending_ratio = ratio;
    b.likes.pending_before = before_one;
    b.likes.pending_bit = BITS_PER_BYTE * r.heard->size + b.byte.bit;
    b.likes.pending_at = at;
  }
  const bool weak =
      weak_cycle(one, first_peak, second_peak, b.reading.second_weak, b.weak * b.level);
  b.reading.second_weak = second_peak < b.weak * b.level;
  const float peak = std::max(first_peak, second_peak);
  if (fit) {
    b.reading.bad = 0;
    b.period = period_after(b.period, length, one);
    b.inverse = 1 / b.period;
  }
  if (!weak) b.level = level_after(b.level, peak);
  if (!fit || weak) {
    if (!fit) keep_doubt(b, BITS_PER_BYTE * r.heard->size + b.byte.bit);
    doubt(r, at, !fit);
    if (!fit && ++b.reading.bad >= LOST_AFTER) {
      break_off(r, BlockEnd::lost, at);
      return false;
    }
  }
  b.byte.value |= (one ? 1u : 0u) << b.byte.bit;
  if (++b.byte.bit == BITS_PER_BYTE) push_byte(r);
  if (b.expected >= 0 && r.heard->size == b.expected && b.byte.bit == 0) {
    b.last.half = static_cast<int>(r.halves.size()) - 1;
    b.last.closing_peak = second_peak;
  }
  if (rule_on(Rule::leader_goes_on) && leader_goes_on(r)) {
    // What closed the leader was a defect in it: the leader goes on.
    r.state = ReaderState::leader;
    r.leader.have_short = false;
    r.leader.bad = 0;
    r.leader.previous = b.reading.previous_second;
    return false;
  }
  return true;
}

// Whether a crossing that settled in `settle` samples, its half faded `fade`
// samples before it, lies where the signal sat at the middle level.
bool flat(const Block& b, double settle, double fade) {
  return settle > SETTLE_LIMIT * b.period ||
         (settle >= FLAT_SETTLE * b.period && fade >= FLAT_FADE * b.period);
}

// Whether the half that closes a block's last cycle, read as bit `one`, lasted
// long enough for that bit up to where it faded (`faded` samples). A first half
// lengthened to a long one's (by a spike or a stretch) makes a long cycle whose
// closing half fades as a short one's. (A first half shortened to a short
// one's is not seen so: noise can hold a closing half above half its peak
// longer than it lasted.)
bool long_enough(const Block& b, bool one, double faded) {
  return !one || faded * b.inverse >= LONG_HALF_LOW;
}

}  // namespace

// Notes a cycle in doubt at `at`, in the byte being read: out of tolerance
// with `out_of_tolerance`, else weak. Doubts in the same or adjacent bytes are one.
void doubt(Reader& r, double at, bool out_of_tolerance) {
  HeardBlock& h = *r.heard;
  if (h.doubts.empty() || h.doubts.back().to < h.size)
    h.doubts.push_back({h.size, h.size, at, 0, 0});
  Doubt& d = h.doubts.back();
  d.to = h.size + 1;
  d.cycles += out_of_tolerance ? 1 : 0;
  d.weak += out_of_tolerance ? 0 : 1;
  Block& b = r.block;
  b.byte.doubtful = true;
  if (b.doubts.first_bit < 0) b.doubts.first_bit = BITS_PER_BYTE * h.size + b.byte.bit;
}

// The last cycle of a block, whose second half has no crossing to end it in
// time (silence or the end of the recording follows, or what the filter makes
// of them): measured from its first half, as the cycle before measured its
// halves, so that a level that shifts as the signal stops moves both ends
// alike. `closing_peak` is the peak of the half that should close it and
// `closing` its length up to where it faded (the signal stopped), or -1 where
// the recording ends in it. Gives false when the signal counts as lost.
bool take_last_cycle(Reader& r, float closing_peak, double closing) {
  Block& b = r.block;
  const double length = 2 * b.reading.half + b.reading.previous_second - b.reading.previous_first;
  const double first = b.reading.half * b.inverse;
  const float peak = std::max(b.reading.half_peak, closing_peak);
  const bool one = length * b.inverse > ONE_THRESHOLD;
  const bool whole = closing < 0 || long_enough(b, one, closing);
  // (A first half whose bit the cycle before's lopsidedness turns over fits
  // neither bit well.)
  const bool plain = (2 * first > ONE_THRESHOLD) == one;
  b.reading.have_half = false;
  if (!take_cycle(r, length, first, first, b.reading.half_peak, peak,
                  b.reading.half_slow || !whole || !plain, b.reading.half_at, true))
    return false;
  r.heard->end_at = b.reading.half_at + length;
  b.last.weak = closing_peak < SIGNAL_SHARE * b.level;
  return true;
}

// A half cycle of a block, heard from `at` to `end`, closed by a crossing that
// settled in `settle` samples, the half having faded `fade` samples before it.
void block_half(Reader& r, double half, float peak, double settle, double fade, double at,
                double end) {
  Block& b = r.block;
  const bool slow_half = flat(b, settle, fade);
  r.halves.push_back({static_cast<float>(half), slow_half ? -peak : peak});
  if (b.broken.off) {
    half_after_break(r, half, peak, at);
    return;
  }
  const bool gap = half > GAP_HALF * b.period;
  if (b.phase == Phase::after) {
    after_last_half(r, half, peak, end, gap);
    return;
  }
  if (gap_with_bits_missing(r, half)) {
    // A dropout, or the signal stopped with bits missing: the block is read
    // from its end once the signal has stopped.
    break_off(r, BlockEnd::lost, at);
    half_after_break(r, half, peak, at);
    return;
  }
  if (gap) {
    // The signal stopped: the block ends with the cycle begun, if any.
    if (b.reading.have_half) {
      if (take_last_cycle(r, peak, half - fade))
        end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
    } else {
      end_block(r, all_in(r) ? BlockEnd::complete : BlockEnd::lost, at);
    }
    return;
  }
  if (!b.reading.have_half) {
    b.reading.have_half = true;
    b.reading.half = half;
    b.reading.half_at = at;
    b.reading.half_peak = peak;
    b.reading.half_slow = slow_half;
    const bool last =
        b.expected >= 0 && r.heard->size == b.expected - 1 && b.byte.bit == BITS_PER_BYTE - 1;
    if (last) b.phase = Phase::closing;
    return;
  }
  const double first = b.reading.half * b.inverse;
  const double second = half * b.inverse;
  if (b.phase == Phase::closing) {
    // The half that closes the last cycle, stretched past its bit's window as
    // the signal stops: the cycle is measured from its first half.
    const bool one = 2 * first > ONE_THRESHOLD;
    const double nominal = nominal_half(one);
    if (second > nominal && !fits((b.reading.half + half) * b.inverse, first, second, one)) {
      if (take_last_cycle(r, peak, half - fade)) b.phase = Phase::after;
      return;
    }
  }
  // The last cycle closed in time: the signal may stop before the crossing.
  const bool faded_fits =
      b.phase != Phase::closing ||
      long_enough(b, (b.reading.half + half) * b.inverse > ONE_THRESHOLD, half - fade);
  b.reading.have_half = false;
  b.reading.previous_first = b.reading.half;
  b.reading.previous_second = half;
  // (The crossing after the last cycle may settle slowly: the signal stops.)
  const bool slow = b.reading.half_slow || !faded_fits || (b.phase == Phase::bits && slow_half);
  // (The last cycle's halves bend as the signal stops: only its window judges it.)
  if (!take_cycle(r, b.reading.half + half, first, second, b.reading.half_peak, peak, slow,
                  b.reading.half_at, b.phase == Phase::closing))
    return;
  if (b.expected >= 0 && r.heard->size >= b.expected) {
    r.heard->end_at = end;
    b.phase = Phase::after;
  } else if (r.heard->size >= MAX_BLOCK) {
    end_block(r, BlockEnd::goes_on, end);
  }
}

}  // namespace tapetone::decode
