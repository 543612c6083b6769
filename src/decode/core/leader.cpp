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

// Whether a half of `share` long cycles, peaking at `peak`, is a long half of
// a leader at `level`, and the cycle it closes (`pair` long cycles; 0 where it
// opens one) a long cycle.
bool leader_long(double share, double pair, float peak, float level) {
  return share >= LONG_HALF_LOW && share <= LONG_HALF_HIGH && peak >= SIGNAL_SHARE * level &&
         (pair == 0 || (pair >= LONG_LOW && pair <= LONG_HIGH));
}

// Ends the block that waited for the leader after it to be counted: where its
// last cycle did, as silence after it would have it end, when `exact` (the
// leader that followed was one of LEADER_CYCLES long cycles, closed); else as
// bit cycles going on after its last byte. The reader goes on in the leader.
void end_waiting_block(Reader& r, bool exact, double at) {
  const Leader leader = r.leader;
  Block& b = r.block;
  if (exact) {
    b.broken.off = false;
    r.halves.resize(static_cast<size_t>(b.last.half) + 1);
    end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
  } else {
    end_block(r, BlockEnd::goes_on, at);
  }
  r.leader = leader;
  r.leader.counting = false;
  r.state = ReaderState::leader;
}

}  // namespace

// Files joined back to back: the next file's leader follows a block's last
// cycle at once, and tone goes on after its last byte, as it would after a
// cycle gained. A leader holds LEADER_CYCLES long cycles: where the tone after
// the block's last cycle is one, closed by its short cycle, nothing was left
// over (a cycle of the block left over after a bit gained would make one more
// long cycle, or a short one before them; one taken from the leader after a
// bit lost one fewer), and the block ends where its last cycle did. Called
// where a block broken off for tone after its last byte would end so: when
// every half kept since its last cycle is a long half of a long cycle, the
// block waits for that tone to be counted (Leader::counting) while the reader
// follows it as a leader, and true is given.
bool count_next_leader(Reader& r) {
  Block& b = r.block;
  if (!rule_on(Rule::leader_counted) || b.phase != Phase::after || b.last.half < 0) return false;
  const int from = b.last.half + 1;
  const int kept = static_cast<int>(r.halves.size());
  double period = b.period;
  float level = b.level;
  for (int k = from; k < kept; ++k) {
    const KeptHalf& h = r.halves[static_cast<size_t>(k)];
    const bool second = (k - from) % 2 == 1;
    const double pair = second ? r.halves[static_cast<size_t>(k) - 1].length + h.length : 0;
    if (h.slow() || !leader_long(h.length / period, pair / period, h.peak(), level)) return false;
    if (second) {
      period += (pair - period) * LEADER_FOLLOW;
      level += (h.peak() - level) * static_cast<float>(LEADER_FOLLOW);
    }
  }
  if (kept - from < 2) return false;
  Leader& l = r.leader;
  l = Leader{};
  l.period = period;
  l.inverse = 1 / period;
  l.at = r.heard->end_at;
  l.previous = r.halves.back().length;
  l.level = level;
  l.counting = true;
  l.seen = kept - from;
  l.run = l.seen;
  r.state = ReaderState::leader;
  return true;
}

// The next block, after a leader that a block waited for, begins as the half
// after that leader's closing cycle comes (Leader::start_pending).
void begin_pending_block(Reader& r) {
  const Leader l = r.leader;
  r.leader.start_pending = false;
  start_block(r, l.start_at);
  r.inverted = l.start_inverted;
  if (!l.start_fit || l.start_weak) {
    doubt(r, l.start_at, !l.start_fit);
    r.block.doubts.kept = false;
  }
}

// Back to looking for a leader.
void hunt_again(Reader& r) {
  if (r.state != ReaderState::hunt && r.have_last) r.tone_end = std::max(r.tone_end, r.last_at);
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
  r.block.merged_early = MERGED_HALF + r.leader.skew;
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
  if (l.counting) {
    // Halves pair into cycles from the waiting block's last cycle on.
    ++l.seen;
    const bool second = l.seen % 2 == 0;
    if (l.run == l.seen - 1 && leader_long(half * l.inverse, second ? cycle : 0, peak, l.level))
      ++l.run;
  }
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
      if (l.counting) {
        // The block waiting for this leader ends first; the next one begins
        // once the decoder has taken it.
        end_waiting_block(r, l.run == 2 * LEADER_CYCLES && l.seen == l.run + 2 && fit && !weak, at);
        r.leader.start_pending = true;
        r.leader.start_at = at + half;
        r.leader.start_inverted = !r.last_falling;
        r.leader.start_fit = fit;
        r.leader.start_weak = weak;
        return;
      }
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
      l.skew += (std::fabs(u - cycle) / 2 - l.skew) * LEADER_FOLLOW;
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
  if (++l.bad > LOST_AFTER || u > 2 * GAP_HALF) {
    // (A block waiting for this leader to be counted ends as tone going on.)
    if (l.counting)
      end_block(r, BlockEnd::goes_on, at);
    else
      hunt_again(r);
  }
}

}  // namespace tapetone::decode
