// A bit cycle as the reader measures it, and what a cycle or two fit: the
// windows of the bits, weakness, a click's split, a crossing displaced.
#pragma once

#include <algorithm>
#include <cmath>

#include "decode/core/margins.h"

namespace tapetone::decode {

// A cycle heard, as shares of the long cycle: its halves and its bit.
struct Cycle {
  double first = 0;
  double second = 0;
  bool one = false;
  bool known = false;  // heard, and fitting its window

  double length() const { return first + second; }
};

// A cycle of bit `one` at nominal speed, in long cycles; its halves; and the
// long cycles one of its samples is worth.
inline double nominal_cycle(bool one) {
  return one ? 1 : SHORT_RATIO;
}
inline double nominal_half(bool one) {
  return one ? 0.5 : 0.5 * SHORT_RATIO;
}
inline double long_per_cycle(bool one) {
  return one ? 1.0 : 1.0 / SHORT_RATIO;
}

// A block's long cycle followed through drift by a cycle of bit `one`,
// `length` samples; and its level by a half peaking at `peak`. The forward
// reading and the reading backward follow both alike.
inline double period_after(double period, double length, bool one) {
  return period + (length * long_per_cycle(one) - period) * BLOCK_FOLLOW;
}
inline float level_after(float level, float peak) {
  return level + (peak - level) * LEVEL_FOLLOW;
}

// The context of a cycle of bit `one` between bits `before` and `after`: the
// index of its like (see Likes).
inline int context_of(bool before, bool one, bool after) {
  return (before ? 4 : 0) + (one ? 2 : 0) + (after ? 1 : 0);
}

// Whether a cycle of `ratio` long cycles, its halves `first` and `second`,
// fits the bit `one`.
inline bool fits(double ratio, double first, double second, bool one) {
  const double low = one ? LONG_LOW : SHORT_LOW;
  const double high = one ? LONG_HIGH : SHORT_HIGH;
  const double half_low = one ? LONG_HALF_LOW : SHORT_HALF_LOW;
  const double half_high = one ? LONG_HALF_HIGH : SHORT_HALF_HIGH;
  return ratio >= low && ratio <= high && first >= half_low && first <= half_high &&
         second >= half_low && second <= half_high;
}

// Whether a cycle read as bit `one`, its halves peaking at `first` and
// `second`, is weak; `weak_before` when the half before it was. A codec may
// leave one half of a short cycle weak, a dropout weakens both; a long cycle
// with one weak half, or two weak halves in a row across cycles, is a stretch
// at the middle level that crossings split, or a dropout's edge.
inline bool weak_cycle(bool one, float first, float second, bool weak_before, float weak) {
  return std::max(first, second) < weak || (one && std::min(first, second) < weak) ||
         (weak_before && first < weak);
}

// Whether a half of `length` long cycles peaking at `peak` is faint against
// the block's `level`: below WEAK_SHARE of it, whatever the quiet before the
// leader allowed, and no piece (a click's, which ends before it can swing far).
// In a dropout a codec or noise makes crossings of their own, and a cycle with
// such a half makes up for no neighbour.
inline bool faint_half(double length, float peak, float level) {
  return length >= CLICK_SHARE && peak < WEAK_SHARE * level;
}

// Whether two cycles read as shorts, the halves of the first `a` and `b`, of
// the second `c` and `d`, would fit one long cycle with three of their halves
// taken for one, the middle one of those three a piece shorter than `piece`:
// a long cycle split by a click.
inline bool one_long(double a, double b, double c, double d, double piece = SPLIT_PIECE) {
  const double all = a + b + c + d;
  return (c < piece && fits(all, a, b + c + d, true)) ||
         (b < piece && fits(all, a + b + c, d, true));
}

// Whether two cycles, `x` and `y` long cycles read as bits `x_one` and
// `y_one`, are together as long as cycles of those bits: one crossing between
// them displaced (by a click, a dip's edge, noise), not a cycle more or less.
inline bool displaced(double x, bool x_one, double y, bool y_one) {
  const double nominal = nominal_cycle(x_one) + nominal_cycle(y_one);
  return std::fabs(x + y - nominal) <= PAIR_MARGIN;
}

// Whether short cycle `p`, with the short cycle before it (`q`) or after it
// (`n`), could be one long cycle split by a click (its piece shorter than
// `piece`).
inline bool split_long(const Cycle& q, const Cycle& p, const Cycle& n, double piece = SPLIT_PIECE) {
  return (n.known && !p.one && !n.one && one_long(p.first, p.second, n.first, n.second, piece)) ||
         (q.known && !q.one && !p.one && one_long(q.first, q.second, p.first, p.second, piece));
}

// Whether cycle `p`, far from its like (`length_near` when only its first
// half is), is in doubt: unless one crossing beside it was merely displaced
// (with `q` before it or `n` after it) and no reading with a cycle less fits.
// A long cycle whose first half alone is far from its like, one of its halves
// MERGED_HALF or more, is in doubt: the crossing inside it moved, which no
// cycle beside it makes up for, and two short cycles whose crossing pair was
// lost look so (halves 0.34 and 0.67 of a long cycle).
inline bool far_in_doubt(const Cycle& q, const Cycle& p, const Cycle& n, bool length_near) {
  if (length_near && p.one && std::max(p.first, p.second) >= MERGED_HALF) return true;
  const bool moved = (n.known && displaced(p.length(), p.one, n.length(), n.one)) ||
                     (q.known && displaced(q.length(), q.one, p.length(), p.one));
  return !moved || split_long(q, p, n);
}

}  // namespace tapetone::decode
