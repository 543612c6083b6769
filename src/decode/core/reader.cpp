#include "decode/core/reader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/core/reader_parts.h"

namespace tapetone::decode {

namespace {

// Hears a half cycle in the reader's state.
void dispatch(Reader& r, const HeldHalf& held) {
  if (r.finished && r.state != ReaderState::hunt) {
    // A block ended while the reader follows the leader after it: what
    // follows waits until the decoder has taken that block.
    r.late[r.lates++] = held;
    return;
  }
  r.last_falling = held.falling;
  switch (r.state) {
    case ReaderState::hunt:
      hunt_half(r, held.half, held.peak, held.at);
      break;
    case ReaderState::leader:
      if (r.leader.start_pending) {
        begin_pending_block(r);
        block_half(r, held.half, held.peak, held.settle, held.fade, held.at, held.end);
      } else {
        leader_half(r, held.half, held.peak, held.at);
      }
      break;
    case ReaderState::block:
      block_half(r, held.half, held.peak, held.settle, held.fade, held.at, held.end);
      break;
  }
}

// Hears the halves that waited for a finished block to be taken, in order.
void hear_late(Reader& r) {
  const int count = r.lates;
  const HeldHalf late[2] = {r.late[0], r.late[1]};
  r.lates = 0;
  for (int k = 0; k < count; ++k) dispatch(r, late[k]);
}

// Hears the halves held back, in order.
void release(Reader& r) {
  const int count = r.holding;
  r.holding = 0;
  for (int k = 0; k < count; ++k) dispatch(r, r.held[k]);
}

// Whether halves `first` and `second` (samples) make a cycle that fits its bit.
bool cycle_fits(const Block& b, double first, double second) {
  const double ratio = (first + second) * b.inverse;
  return fits(ratio, first * b.inverse, second * b.inverse, ratio > ONE_THRESHOLD);
}

// Whether the half held back, the piece after it and `h` are one half split
// by a click: in a leader where they are no longer than a long half; in a
// block where the cycles they make apart do not fit their bits and the one
// they close together does (or, where they begin a cycle, where the three
// could be a half of a bit).
bool bridges(const Reader& r, const HeldHalf& held) {
  const double bridged = r.held[0].half + r.held[1].half + held.half;
  if (r.state == ReaderState::leader) return 2 * bridged * r.leader.inverse <= LONG_HIGH;
  const Block& b = r.block;
  const bool apart = b.reading.have_half ? cycle_fits(b, b.reading.half, r.held[0].half) &&
                                               cycle_fits(b, r.held[1].half, held.half)
                                         : cycle_fits(b, r.held[0].half, r.held[1].half);
  if (apart) return false;
  return b.reading.have_half
             ? cycle_fits(b, b.reading.half, bridged)
             : bridged >= SHORT_HALF_LOW * b.period && bridged <= LONG_HALF_HIGH * b.period;
}

// A half cycle of a leader or a block, held back until the next one: a piece
// shorter than any half of a bit (CLICK_SHARE) between two halves may be a
// click's pair of crossings, bridged where `bridges` says.
void hear_piece(Reader& r, const HeldHalf& held) {
  const double period = r.state == ReaderState::leader ? r.leader.period : r.block.period;
  if (r.holding == 2 && rule_on(Rule::bridge_click) && bridges(r, held)) {
    HeldHalf& m = r.held[0];
    m.half += r.held[1].half + held.half;
    m.peak = std::max(m.peak, held.peak);
    m.settle = held.settle;
    m.fade = held.fade;
    m.end = held.end;
    r.holding = 1;
    return;
  }
  if (r.holding == 1 && held.half < CLICK_SHARE * period) {
    r.held[1] = held;
    r.holding = 2;
    return;
  }
  release(r);
  if (r.state == ReaderState::hunt) {
    dispatch(r, held);
    return;
  }
  r.held[0] = held;
  r.holding = 1;
}

}  // namespace

void reader_start(Reader& reader, int rate) {
  std::unique_ptr<HeardBlock> heard = std::move(reader.heard);
  std::vector<KeptHalf> halves = std::move(reader.halves);
  std::vector<uint8_t> back = std::move(reader.back);
  reader = Reader{};
  reader.heard = heard ? std::move(heard) : std::make_unique<HeardBlock>();
  reader.halves = std::move(halves);
  reader.halves.clear();
  reader.back = std::move(back);
  reader.back.clear();
  reader.nominal_half = LONG_HALF * static_cast<double>(rate) / SAMPLE_RATE;
  hunt_again(reader);
}

int reader_hear(Reader& r, const Crossing* crossings, int count) {
  hear_late(r);
  if (r.finished) return 0;
  for (int k = 0; k < count; ++k) {
    const double at = crossings[k].time;
    if (r.have_last && at > r.last_at) {
      const double half = at - r.last_at;
      const float peak = crossings[k].peak;
      const HeldHalf held = {
          half, r.last_at, at, peak, crossings[k].settle, crossings[k].fade, crossings[k].falling};
      if (r.state == ReaderState::hunt)
        dispatch(r, held);
      else
        hear_piece(r, held);
    }
    // A recording that begins with a silence below the ear's floor.
    if (!r.have_last && at > QUIET_HALF * r.nominal_half) r.silence = true;
    r.have_last = true;
    r.last_at = at;
    if (r.finished) return k + 1;
  }
  return count;
}

void reader_idle(Reader& r, double settled, float open_peak) {
  hear_late(r);
  if (r.state == ReaderState::leader && r.leader.counting && !r.finished &&
      settled - r.last_at > 2 * GAP_HALF * r.leader.period) {
    // The leader a block waited for stopped: the block ends as the next
    // half would end it.
    end_block(r, BlockEnd::goes_on, r.last_at);
    return;
  }
  if (r.state != ReaderState::block || !r.have_last || r.finished) return;
  // The half now open is longer than any a click could bridge: the halves
  // held back are heard as the crossing that closes it would have them heard.
  if (r.holding > 0 && settled - r.last_at > GAP_HALF * r.block.period) release(r);
  if (r.state != ReaderState::block || r.finished) return;
  if (gap_with_bits_missing(r, settled - r.last_at)) break_off(r, BlockEnd::lost, r.last_at);
  Block& b = r.block;
  if (b.broken.off) {
    // Once broken off, a half longer than a dropout ends the block, whatever
    // its peak, as half_after_break would end it (the half itself kept or not).
    if (settled - r.last_at <= DROPOUT_CYCLES * b.period) return;
    if (static_cast<int>(r.halves.size()) + 1 > b.broken.keep_limit)
      end_block(r, BlockEnd::goes_on, r.last_at);
    else
      end_broken_off(r, open_peak);
    r.have_last = false;
    return;
  }
  if (b.phase != Phase::after || settled - r.last_at <= GAP_HALF * b.period) return;
  if (after_last_gap(r, open_peak, settled)) r.have_last = false;
}

bool reader_past(const Reader& r, double settled, double until) {
  if (r.state != ReaderState::hunt || r.finished) return false;
  if (r.hunt.score > 0 && r.hunt.start - r.hunt.mean <= until) return false;
  // A block's leader began at the latest a leader's length before where it
  // closed, and that closing is still to come.
  const double longest_leader = LEADER_CYCLES * 2 * r.nominal_half * SPEED_WINDOW;
  return settled - longest_leader > until;
}

bool reader_follows_nothing_by(const Reader& r, double until) {
  if (r.finished) return false;
  switch (r.state) {
    case ReaderState::hunt:
      return r.hunt.score == 0 || r.hunt.start - r.hunt.mean > until;
    case ReaderState::leader:
      return (r.leader.counting ? r.heard->leader_at : r.leader.at) > until;
    case ReaderState::block:
      return r.heard->leader_at > until;
  }
  return false;
}

double reader_period(const Reader& r) {
  switch (r.state) {
    case ReaderState::hunt:
      return 0;
    case ReaderState::leader:
      return r.leader.period;
    case ReaderState::block:
      return r.block.period;
  }
  return 0;
}

bool reader_in_header(const Reader& r) {
  return r.state == ReaderState::block && r.block.kind_known && r.heard->kind == BlockKind::header;
}

void reader_finish(Reader& r, double now, float open_peak) {
  hear_late(r);
  release(r);
  // (A block the halves held back ended is the one the decoder takes.)
  if (r.finished) return;
  if (r.state == ReaderState::leader && r.leader.counting) {
    // The recording ends in the leader a block waited for.
    end_block(r, BlockEnd::goes_on, r.last_at);
    return;
  }
  if (r.state == ReaderState::leader && r.leader.start_pending) begin_pending_block(r);
  Block& b = r.block;
  if (r.have_last && gap_with_bits_missing(r, now - r.last_at))
    break_off(r, BlockEnd::lost, r.last_at);
  // Once broken off, a signal-strong half open at the end, no longer than a half of
  // the signal (a longer one is a level the signal stopped at), that does not
  // close the cycle begun by the last half kept: the recording ended inside
  // the signal, a cycle or more after where the block would be read from.
  const int kept = static_cast<int>(r.halves.size());
  const bool closes_last = b.broken.last_half % 2 == 0 && b.broken.last_half + 1 == kept;
  const bool signal_on = b.broken.off && r.have_last && !closes_last &&
                         open_peak >= SIGNAL_SHARE * b.level &&
                         now - r.last_at <= GAP_HALF * b.period;
  if (r.state == ReaderState::block && b.broken.off &&
      (signal_on || kept - 1 - b.broken.last_half >= WEAK_AT_END)) {
    // The recording ends inside the signal or a weak stretch, so where the
    // block ends is not known: it is not read backward.
    end_block(r, BlockEnd::recording_ends, now);
  } else if (r.state == ReaderState::block && b.broken.off) {
    // The signal stops with the recording at the latest.
    end_broken_off(r, r.have_last ? open_peak : 0);
  } else if (r.state == ReaderState::block && b.phase == Phase::after) {
    after_last_end(r, (now - r.last_at) * b.inverse, open_peak);
  } else if (r.state == ReaderState::block && b.reading.have_half && r.have_last) {
    // The last cycle may end with the recording: its first half tells its bit,
    // and the half open at the end must have lasted as that bit's half would.
    const bool one = 2 * b.reading.half * b.inverse > ONE_THRESHOLD;
    const double needed = OPEN_SHARE * b.period * nominal_half(one);
    if (now - r.last_at >= needed) {
      if (take_last_cycle(r, open_peak, -1))
        end_block(r, stopped(r, BlockEnd::recording_ends), r.heard->end_at);
    } else {
      end_block(r, BlockEnd::recording_ends, now);
    }
  } else if (r.state == ReaderState::block) {
    end_block(r, all_in(r) ? BlockEnd::complete : BlockEnd::recording_ends, now);
  } else if (r.state == ReaderState::leader && header_waits(r, r.leader.at)) {
    start_block(r, now);
    end_block(r, BlockEnd::recording_ends, now);
  }
  if (r.state != ReaderState::hunt) hunt_again(r);
}

}  // namespace tapetone::decode
