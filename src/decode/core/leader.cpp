// Hunting for a leader, following it to its closing cycle, the noise of the
// quiet before it, and the start of the block after it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/core/reader_parts.h"

namespace tapetone::decode {

namespace {

// The noise in the quiet before `leader` (a time in samples), from the halves
// of it kept (in `noise`: the median of their peaks, 0 for a silence); false
// when too few were heard to tell.
bool noise_before(const Reader& r, double leader, float& noise) {
  float peaks[QUIET_RING];
  int count = 0;
  for (int k = 0; k < r.quiet; ++k)
    if (r.quiet_at[k] < leader - 2 * r.nominal_half) peaks[count++] = r.quiet_peak[k];
  if (count < QUIET_HALVES) {
    noise = 0;
    return r.silence;
  }
  std::nth_element(peaks, peaks + count / 2, peaks + count);
  noise = peaks[count / 2];
  return true;
}

}  // namespace

// Back to looking for a leader.
void hunt_again(Reader& r) {
  r.state = ReaderState::hunt;
  r.hunt = Hunt{};
}

// Starts reading a block after the closing cycle of a leader, at `at`.
void start_block(Reader& r, double at) {
  r.state = ReaderState::block;
  // Each cycle begins low: the crossing that closes the leader falls.
  r.inverted = !r.last_falling;
  r.block = Block{};
  r.block.period = r.leader.period;
  r.block.inverse = r.leader.inverse;
  r.block.level = r.leader.level;
  r.block.weak = WEAK_SHARE;
  float noise = 0;
  if (rule_on(Rule::noise_floor) && r.leader.level > 0 && noise_before(r, r.leader.at, noise)) {
    r.block.weak = std::clamp(NOISE_MARGIN * noise / r.leader.level, FLOOR_SHARE, WEAK_SHARE);
    r.block.quiet = NOISE_MARGIN * noise < TONE_SHARE * r.leader.level;
  }
  r.silence = false;
  HeardBlock& h = *r.heard;
  h.kind = BlockKind::data;
  h.end = BlockEnd::complete;
  h.leader_at = r.leader.at;
  h.start_at = at;
  h.end_at = 0;
  h.period = r.leader.period;
  h.size = 0;
  h.expected = -1;
  h.doubts.clear();
  h.back_from = -1;
  h.ends_agree = true;
  h.count_proven = true;
  h.weakest = {};
  r.halves.clear();
}

// Hunting: counts full cycles of a steady tone near the long cycle's length,
// each half of which is a half of it (give or take HALF_SKEW of it).
void hunt_half(Reader& r, double half, float peak, double at) {
  Hunt& hunt = r.hunt;
  const double cycle = hunt.previous + half;
  const double u = cycle / (2 * r.nominal_half);
  const double skew = std::fabs(2 * half / cycle - 1);
  const bool tone =
      hunt.previous > 0 && u > 1 / SPEED_WINDOW && u < SPEED_WINDOW && skew <= HALF_SKEW;
  if (tone && hunt.score > 0 && std::fabs(cycle - 2 * hunt.mean) <= RUN_SPREAD * 2 * hunt.mean) {
    ++hunt.score;
    hunt.mean += (cycle / 2 - hunt.mean) / 16;
    hunt.level += (peak - hunt.level) / 16;
  } else if (tone && hunt.score == 0) {
    hunt.score = 1;
    hunt.mean = cycle / 2;
    hunt.start = at - hunt.previous;
    hunt.level = peak;
  } else {
    hunt.score = std::max(0, hunt.score - RUN_PENALTY);
  }
  hunt.previous = half;
  if (half > QUIET_HALF * r.nominal_half) {
    r.silence = true;
  } else if (hunt.score == 0 && at >= r.quiet_from) {
    // Outside any tone: the noise of the quiet.
    r.quiet_peak[r.quiet_next] = peak;
    r.quiet_at[r.quiet_next] = at;
    r.quiet_next = (r.quiet_next + 1) % QUIET_RING;
    r.quiet = std::min(r.quiet + 1, QUIET_RING);
  }
  if (hunt.score >= LOCK_HALVES) {
    r.state = ReaderState::leader;
    r.leader = Leader{};
    r.leader.period = 2 * hunt.mean;
    r.leader.inverse = 1 / r.leader.period;
    r.leader.level = hunt.level;
    r.leader.previous = half;
    // The tone began about one half cycle before the first crossing heard.
    r.leader.at = std::max(0.0, hunt.start - hunt.mean);
  }
}

// In a leader: follows the tone by its full cycles until its closing short
// cycle, whose halves must each be a short half.
void leader_half(Reader& r, double half, float peak, double at) {
  Leader& l = r.leader;
  const double u = 2 * half * l.inverse;
  const double cycle = (l.previous + half) * l.inverse;
  l.previous = half;
  if (l.have_short) {
    l.have_short = false;
    const double length = (l.short_half + half) * l.inverse;
    if (u > SHORT_LOW && u < ONE_THRESHOLD && length > SHORT_HIGH && length < ONE_THRESHOLD) {
      // The shorter half of a lopsided long cycle, then a short half: the
      // closing cycle may begin with this one.
      l.have_short = true;
      l.short_half = half;
      l.short_peak = peak;
      return;
    }
    if (u < ONE_THRESHOLD && length < ONE_THRESHOLD) {
      const bool fit = fits(length, l.short_half * l.inverse, half * l.inverse, false);
      const bool weak = std::max(l.short_peak, peak) < WEAK_SHARE * l.level;
      start_block(r, at + half);
      if (!fit || weak) {
        doubt(r, at, !fit);
        r.block.doubts.kept = false;
      }
      return;
    }
  }
  if (u >= ONE_THRESHOLD && u <= LONG_HIGH) {
    // A long cycle's two halves: the speed follows its full length, which
    // the halves' lopsidedness does not move.
    if (cycle >= LONG_LOW && cycle <= LONG_HIGH && std::fabs(u - cycle) <= HALF_SKEW * cycle) {
      l.period += (cycle * l.period - l.period) * LEADER_FOLLOW;
      l.inverse = 1 / l.period;
      l.level += (peak - l.level) * static_cast<float>(LEADER_FOLLOW);
    }
    l.bad = 0;
    return;
  }
  if (u > SHORT_LOW && u < ONE_THRESHOLD) {
    l.have_short = true;
    l.short_half = half;
    l.short_peak = peak;
    return;
  }
  if (++l.bad > LOST_AFTER || u > 2 * GAP_HALF) hunt_again(r);
}

}  // namespace tapetone::decode
