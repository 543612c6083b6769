// The reader's parts, one file a phase, and what they share. Only the
// reader's own files include this.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/core/cycles.h"
#include "decode/core/margins.h"
#include "decode/core/reader.h"
#include "decode/core/rules.h"

namespace tapetone::decode {

// Whether a cycle of the block so far was out of tolerance: a bit may have
// been gained or lost there, and only a clean end shows that none was.
inline bool misfit(const HeardBlock& h) {
  for (const Doubt& d : h.doubts)
    if (d.cycles > 0) return true;
  return false;
}

// Whether all the bytes the block is read for are in.
inline bool all_in(const Reader& r) {
  const Block& b = r.block;
  return b.expected >= 0 ? r.heard->size >= b.expected : b.byte.bit == 0 && r.heard->size > 0;
}

// Whether the cycle of the given context (see Block), `ratio` long cycles with
// its first half `first` of one, lies near the cycles, and its first half near
// the first halves, of its like (or too few of them were heard to tell).
inline bool near_like(const Block& b, int context, double ratio, double first) {
  if (b.likes.count[context] < LIKE_CYCLES) return true;
  auto far = [](double distance, double spread, double floor) {
    return distance * distance > std::max(floor * floor, MARGIN_SIGMAS * MARGIN_SIGMAS * spread);
  };
  return !far(ratio - b.likes.mean[context], b.likes.spread[context], MARGIN_FLOOR) &&
         !far(first - b.likes.first[context], b.likes.first_spread[context], HALF_FLOOR);
}

// The square of how far a cycle of the given context, `ratio` long cycles with
// its first half `first`, lies from its like, in their spreads (each at least
// its floor over MARGIN_SIGMAS): by its length or its first half, whichever is
// farther. Near (near_like) is up to MARGIN_SIGMAS squared.
inline double like_spreads2(const Block& b, int context, double ratio, double first) {
  auto spreads2 = [](double distance, double spread, double floor) {
    return distance * distance / std::max(spread, floor * floor / (MARGIN_SIGMAS * MARGIN_SIGMAS));
  };
  return std::max(
      spreads2(ratio - b.likes.mean[context], b.likes.spread[context], MARGIN_FLOOR),
      spreads2(first - b.likes.first[context], b.likes.first_spread[context], HALF_FLOOR));
}

// How far `value` lies from the likes of bit `one` already known (their first
// halves with `first_half`, else their lengths), in their spreads, each spread
// at least `floor` over MARGIN_SIGMAS: from the nearest of them (of those of
// `known` cycles or more); -1 where no like of that bit is known yet.
inline double spreads_from(const Block& b, bool one, double value, bool first_half, double floor,
                           int known = LIKE_CYCLES) {
  double nearest = -1;
  for (int context = 0; context < 8; ++context) {
    if (((context & 2) != 0) != one || b.likes.count[context] < known) continue;
    const double mean = first_half ? b.likes.first[context] : b.likes.mean[context];
    const double spread = first_half ? b.likes.first_spread[context] : b.likes.spread[context];
    const double distance =
        std::fabs(value - mean) / std::max(std::sqrt(spread), floor / MARGIN_SIGMAS);
    if (nearest < 0 || distance < nearest) nearest = distance;
  }
  return nearest;
}

// Whether two short cycles `x` and `y`, one of them far from its like (`y`
// when `y_judged`, else `x`), are no long cycle split by a click: the only
// piece of a split (see one_long) is the judged cycle's half beside the other
// cycle, the other lies near its like (whichever bit lies beyond it), and the
// long cycle the two would make lies SPLIT_SPREADS or more from every long
// like, by its length or by its first half. (A click's pair of crossings
// leaves a long cycle whose halves are still its like's; where the piece
// could fall in the other cycle, or the other too is far, nothing tells the
// readings apart.)
inline bool split_unlike(const Block& b, const Cycle& x, const Cycle& y, bool y_judged) {
  const double all = x.length() + y.length();
  const bool in_x =
      x.second < SPLIT_PIECE && fits(all, x.first + x.second + y.first, y.second, true);
  const bool in_y =
      y.first < SPLIT_PIECE && fits(all, x.first, x.second + y.first + y.second, true);
  if (y_judged ? in_x : in_y) return false;
  const Cycle& other = y_judged ? x : y;
  bool other_near = false;
  for (int beyond = 0; beyond < 2; ++beyond) {
    const int context =
        y_judged ? context_of(beyond != 0, x.one, y.one) : context_of(x.one, y.one, beyond != 0);
    other_near = other_near || (b.likes.count[context] >= LIKE_CYCLES &&
                                like_spreads2(b, context, other.length(), other.first) <=
                                    MARGIN_SIGMAS * MARGIN_SIGMAS);
  }
  if (!other_near) return false;
  const double first = y_judged ? x.first : x.first + x.second + y.first;
  const double by_length = spreads_from(b, true, all, false, MARGIN_FLOOR);
  const double by_first = spreads_from(b, true, first, true, HALF_FLOOR);
  return by_length >= 0 && by_first >= 0 && std::max(by_length, by_first) >= SPLIT_SPREADS;
}

// Whether a cycle of `ratio` long cycles read as bit `one`, its halves `first`
// and `second`, outside its window only past the edge between the two bits
// (below LONG_LOW, above SHORT_HIGH), fits by the block's likes: near a like
// of its bit and WINDOW_SPREADS or more from every like of the other bit.
inline bool fits_by_likes(const Block& b, double ratio, double first, double second, bool one) {
  const double low = one ? ONE_THRESHOLD : SHORT_LOW;
  const double high = one ? LONG_HIGH : ONE_THRESHOLD;
  const double half_low = one ? LONG_HALF_LOW : SHORT_HALF_LOW;
  const double half_high = one ? LONG_HALF_HIGH : SHORT_HALF_HIGH;
  if (ratio < low || ratio > high || first < half_low || first > half_high || second < half_low ||
      second > half_high)
    return false;
  const double own = spreads_from(b, one, ratio, false, MARGIN_FLOOR, WINDOW_CYCLES);
  const double other = spreads_from(b, !one, ratio, false, MARGIN_FLOOR, WINDOW_CYCLES);
  return own >= 0 && other >= 0 && own <= MARGIN_SIGMAS && other >= WINDOW_SPREADS;
}

// The least spread (mean square) of the likes known of bit `one` between bits
// `before` and `after`, either where it is -1; -1 where none is known.
inline double least_spread(const Block& b, int before, bool one, int after) {
  double least = -1;
  for (int context = 0; context < 8; ++context) {
    if (((context & 2) != 0) != one || b.likes.count[context] < LIKE_CYCLES) continue;
    if (before >= 0 && ((context & 4) != 0) != (before != 0)) continue;
    if (after >= 0 && ((context & 1) != 0) != (after != 0)) continue;
    if (least < 0 || b.likes.spread[context] < least) least = b.likes.spread[context];
  }
  return least;
}

// Whether cycle `x` and the cycle `y` after it, both of known likes, are
// together within PAIR_SPREADS of the spread of such a pair's sum (up to
// PAIR_WIDEST) as long as cycles of their bits: one crossing between them
// moved by a codec's tail farther than PAIR_MARGIN.
inline bool displaced_by_spreads(const Block& b, const Cycle& x, const Cycle& y) {
  const double sx = least_spread(b, -1, x.one, y.one);
  const double sy = least_spread(b, x.one, y.one, -1);
  if (sx < 0 || sy < 0) return false;
  const double nominal = nominal_cycle(x.one) + nominal_cycle(y.one);
  const double margin = std::min(PAIR_WIDEST, PAIR_SPREADS * std::sqrt(sx + sy));
  return std::fabs(x.length() + y.length() - nominal) <= margin;
}

// As far_in_doubt, with each reading the cycle is suspected of weighed by how
// far it would lie from its own like: a long cycle split by a click
// (split_unlike), three halves merged (MERGED_SPREADS).
inline bool far_in_doubt_by_likes(const Block& b, const Cycle& q, const Cycle& p, const Cycle& n,
                                  bool length_near) {
  if (length_near && p.one && std::max(p.first, p.second) >= MERGED_HALF) {
    const double other = spreads_from(b, false, std::min(p.first, p.second), true, HALF_FLOOR);
    if (!rule_on(Rule::merged_unlike) || other < MERGED_SPREADS) return true;
  }
  const bool spreads = rule_on(Rule::pair_by_spreads);
  const bool moved = (n.known && (displaced(p.length(), p.one, n.length(), n.one) ||
                                  (spreads && displaced_by_spreads(b, p, n)))) ||
                     (q.known && (displaced(q.length(), q.one, p.length(), p.one) ||
                                  (spreads && displaced_by_spreads(b, q, p))));
  if (!moved) return true;
  if (!rule_on(Rule::split_unlike)) return split_long(q, p, n);
  const bool split_after = n.known && !p.one && !n.one &&
                           one_long(p.first, p.second, n.first, n.second) &&
                           !split_unlike(b, p, n, false);
  const bool split_before = q.known && !q.one && !p.one &&
                            one_long(q.first, q.second, p.first, p.second) &&
                            !split_unlike(b, q, p, true);
  return split_after || split_before;
}

// Whether a header waits for a data block whose leader began at `leader`
// (in samples). A block's leader began at the latest where it was first heard
// (`leader_at`), earlier where a disturbance in it had it heard again only
// later (`leader_began`); which of the two a rule asks is the rule's own.
inline bool header_waits(const Reader& r, double leader) {
  return r.expect.length >= 0 && leader <= r.expect.until;
}

// leader.cpp: the leader and the quiet before it
void hunt_again(Reader& r);
void start_block(Reader& r, double at);
void hunt_half(Reader& r, double half, float peak, double at);
void leader_half(Reader& r, double half, float peak, double at);
bool count_next_leader(Reader& r);
void begin_pending_block(Reader& r);

// forward.cpp: the forward reading of cycles
void doubt(Reader& r, double at, bool out_of_tolerance);
bool take_last_cycle(Reader& r, float closing_peak, double closing);
void block_half(Reader& r, double half, float peak, double settle, double fade, double at,
                double end);

// block_end.cpp: what follows the last cycle; a block ended
bool tone_after(const Block& b);
BlockEnd stopped(const Reader& r, BlockEnd short_end);
void end_block(Reader& r, BlockEnd end, double at);
void after_last_half(Reader& r, double half, float peak, double end, bool gap);
bool after_last_gap(Reader& r, float open_peak, double settled);
void after_last_end(Reader& r, double open, float open_peak);

// backward.cpp: breaking off and the reading backward
int read_backward(Reader& r, int last, std::vector<uint8_t>& back);
bool length_sure(const Reader& r);
void break_off(Reader& r, BlockEnd end, double at);
void end_broken_off(Reader& r, float open_peak = 0);
void half_after_break(Reader& r, double half, float peak, double at);
bool gap_with_bits_missing(const Reader& r, double open);

// count_proof.cpp: the count's proof
bool fill_aligns(const Reader& r);
void check_count(Reader& r);
bool count_tells_bits(Reader& r, const std::vector<uint8_t>& back);

}  // namespace tapetone::decode
