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
// at least `floor` over MARGIN_SIGMAS: from the nearest of them; -1 where
// no like of that bit is known yet.
inline double spreads_from(const Block& b, bool one, double value, bool first_half, double floor) {
  double nearest = -1;
  for (int context = 0; context < 8; ++context) {
    if (((context & 2) != 0) != one || b.likes.count[context] < LIKE_CYCLES) continue;
    const double mean = first_half ? b.likes.first[context] : b.likes.mean[context];
    const double spread = first_half ? b.likes.first_spread[context] : b.likes.spread[context];
    const double distance =
        std::fabs(value - mean) / std::max(std::sqrt(spread), floor / MARGIN_SIGMAS);
    if (nearest < 0 || distance < nearest) nearest = distance;
  }
  return nearest;
}

// Whether short cycle `p`, far from its like, after short cycle `q`, is no long
// cycle split by a click: its first half is the only piece of a split (see
// one_long), `q` lies near its like (either bit before it), and the long cycle
// the two would make lies SPLIT_SPREADS or more from every long like, by its
// length or by its first half. (A click's pair of crossings leaves a long
// cycle whose halves are still its like's; where its piece falls in `q`, or
// `q` too is far, nothing tells the readings apart.)
inline bool split_unlike(const Block& b, const Cycle& q, const Cycle& p) {
  const double all = q.length() + p.length();
  if (q.second < SPLIT_PIECE && fits(all, q.first + q.second + p.first, p.second, true))
    return false;
  bool q_near = false;
  for (int before = 0; before < 2; ++before) {
    const int context = context_of(before != 0, q.one, p.one);
    q_near =
        q_near || (b.likes.count[context] >= LIKE_CYCLES &&
                   like_spreads2(b, context, q.length(), q.first) <= MARGIN_SIGMAS * MARGIN_SIGMAS);
  }
  if (!q_near) return false;
  const double by_length = spreads_from(b, true, all, false, MARGIN_FLOOR);
  const double by_first = spreads_from(b, true, q.first, true, HALF_FLOOR);
  return by_length >= 0 && by_first >= 0 && std::max(by_length, by_first) >= SPLIT_SPREADS;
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
  const bool moved = (n.known && displaced(p.length(), p.one, n.length(), n.one)) ||
                     (q.known && displaced(q.length(), q.one, p.length(), p.one));
  if (!moved) return true;
  if (!rule_on(Rule::split_unlike)) return split_long(q, p, n);
  const bool split_after =
      n.known && !p.one && !n.one && one_long(p.first, p.second, n.first, n.second);
  const bool split_before = q.known && !q.one && !p.one &&
                            one_long(q.first, q.second, p.first, p.second) &&
                            !split_unlike(b, q, p);
  return split_after || split_before;
}

// Whether a header waits// Whether a header waits for a data block whose leader began at `leader`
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
