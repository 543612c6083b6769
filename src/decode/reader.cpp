#include "decode/reader.h"

#include <algorithm>
#include <cmath>

namespace tapetone::decode {

namespace {

// A short cycle's length relative to a long one's.
constexpr double SHORT_RATIO = static_cast<double>(SHORT_HALF) / LONG_HALF;
// Between the two: a cycle longer than this share of the long cycle is a 1 bit.
constexpr double THRESHOLD = (1 + SHORT_RATIO) / 2;
// Cycles clearly heard, as shares of the long cycle; between the windows, and
// outside them, a cycle is out of tolerance.
constexpr double SHORT_LOW = 0.3;
constexpr double SHORT_HIGH = 0.65;
constexpr double LONG_LOW = 0.85;
constexpr double LONG_HIGH = 1.35;
// The speeds at which a leader is looked for: nominal, give or take a quarter.
constexpr double SPEED_WINDOW = 1.25;
// A leader is taken once this many half cycles of it were heard in a row.
constexpr int LOCK_HALVES = 2 * (LEADER_CYCLES / 12);
// Half cycles or cycles in a row that fit nothing before the signal counts as lost.
constexpr int LOST_AFTER = 16;
// A half cycle longer than this share of the long cycle: the signal has stopped.
constexpr double GAP_HALF = 1.3;
// How fast the long cycle's length follows drift, per clear cycle.
constexpr double LEADER_FOLLOW = 1.0 / 32;
constexpr double BLOCK_FOLLOW = 1.0 / 16;

// Back to looking for a leader.
void hunt_again(Reader& r) {
  r.state = ReaderState::hunt;
  r.run_score = 0;
}

// Ends the block being read and hands it on.
void end_block(Reader& r, BlockEnd end, double at, Assembly& assembly) {
  HeardBlock& b = *r.block;
  b.end = end;
  b.end_at = at;
  if (!r.kind_known)
    b.kind = assembly_data_length(assembly) >= 0 ? BlockKind::data : BlockKind::header;
  // A leader with nothing after it is no block, unless a header waits for its data.
  if (b.size > 0 || b.kind == BlockKind::data) assembly_block(assembly, b);
  hunt_again(r);
}

// Starts reading a block after the closing cycle of a leader.
void start_block(Reader& r) {
  r.state = ReaderState::block;
  r.have_half = false;
  r.bit = 0;
  r.value = 0;
  r.value_doubtful = false;
  r.kind_known = false;
  r.expected = -1;
  r.bad = 0;
  HeardBlock& b = *r.block;
  b.kind = BlockKind::data;
  b.end = BlockEnd::complete;
  b.leader_at = r.leader_at;
  b.period = r.period;
  b.size = 0;
  b.doubtful = 0;
}

// Notes a cycle out of tolerance at `at`.
void doubt(Reader& r, double at) {
  HeardBlock& b = *r.block;
  if (b.doubtful < DOUBT_TIMES) b.doubt_at[b.doubtful] = at;
  ++b.doubtful;
  r.value_doubtful = true;
}

// Decides whether the block is a header block once its first bytes tell: the
// sync bytes and the block type, all heard, or all but one that was in doubt.
void decide_kind(Reader& r, Assembly& assembly) {
  HeardBlock& b = *r.block;
  if (!r.kind_known) {
    const uint8_t expected[] = {SYNC, SYNC, SYNC, SYNC, BLOCK_TYPE};
    int wrong = 0;
    bool clearly_wrong = false;
    for (int k = 0; k < b.size; ++k) {
      if (b.bytes[k] == expected[k]) continue;
      ++wrong;
      clearly_wrong = clearly_wrong || !r.head_doubtful[k];
    }
    if (clearly_wrong || wrong > 1) {
      r.kind_known = true;
      b.kind = BlockKind::data;
    } else if (b.size == HEADER_NAME_AT) {
      r.kind_known = true;
      b.kind = BlockKind::header;
      r.expected = HEADER_BLOCK_SIZE;
    }
  }
  // A data block is as long as the waiting header says, or else its count bytes.
  if (r.kind_known && b.kind == BlockKind::data && r.expected < 0) {
    const int length = assembly_data_length(assembly);
    if (length >= 0) r.expected = COUNT_BYTES + length;
    if (length < 0 && b.size >= COUNT_BYTES)
      r.expected = COUNT_BYTES + COUNTLENGTH(b.bytes[0], b.bytes[1]);
  }
}

// Takes the byte just completed.
void push_byte(Reader& r, Assembly& assembly, double at) {
  HeardBlock& b = *r.block;
  if (b.size < HEADER_NAME_AT) r.head_doubtful[b.size] = r.value_doubtful;
  b.bytes[b.size++] = static_cast<uint8_t>(r.value);
  r.value = 0;
  r.bit = 0;
  r.value_doubtful = false;
  decide_kind(r, assembly);
  if ((r.expected >= 0 && b.size >= r.expected) || b.size >= MAX_BLOCK)
    end_block(r, BlockEnd::complete, at, assembly);
}

// One bit cycle of `length` samples, begun at `at`.
void cycle(Reader& r, double length, double at, double end, Assembly& assembly) {
  // Bits come at random: selects rather than branches where they decide.
  // The reciprocal of the length as it was a cycle ago: dividing by the length
  // just updated would make every cycle wait for the last one's division.
  const double ratio = length * r.inverse;
  const bool one = ratio > THRESHOLD;
  const double low = one ? LONG_LOW : SHORT_LOW;
  const double high = one ? LONG_HIGH : SHORT_HIGH;
  const double scale = one ? 1.0 : 1.0 / SHORT_RATIO;
  const bool clear = (ratio >= low) & (ratio <= high);
  if (clear) {
    r.bad = 0;
    r.period += (length * scale - r.period) * BLOCK_FOLLOW;
    r.inverse = 1 / r.period;
  } else {
    doubt(r, at);
    if (++r.bad >= LOST_AFTER) {
      end_block(r, BlockEnd::lost, at, assembly);
      return;
    }
  }
  r.value |= (one ? 1u : 0u) << r.bit;
  if (++r.bit == BITS_PER_BYTE) push_byte(r, assembly, end);
}

// Hunting: counts half cycles of a steady tone near the long cycle's length.
void hunt_half(Reader& r, double half, double at) {
  const double u = half / r.nominal_half;
  const bool tone = u > 1 / SPEED_WINDOW && u < SPEED_WINDOW;
  if (tone && r.run_score > 0 && std::fabs(half - r.run_mean) <= 0.15 * r.run_mean) {
    ++r.run_score;
    r.run_mean += (half - r.run_mean) / 16;
  } else if (tone && r.run_score == 0) {
    r.run_score = 1;
    r.run_mean = half;
    r.run_start = at;
  } else {
    r.run_score = std::max(0, r.run_score - 32);
  }
  if (r.run_score >= LOCK_HALVES) {
    r.state = ReaderState::leader;
    r.period = 2 * r.run_mean;
    r.inverse = 1 / r.period;
    // The tone began about one half cycle before the first crossing heard.
    r.leader_at = std::max(0.0, r.run_start - r.run_mean);
    r.bad = 0;
    r.pending_short = false;
  }
}

// In a leader: follows the tone until its closing short cycle.
void leader_half(Reader& r, double half, double at) {
  const double u = 2 * half * r.inverse;
  if (r.pending_short) {
    r.pending_short = false;
    const double length = r.pending_half + half;
    if (u < THRESHOLD && length / r.period < THRESHOLD) {
      start_block(r);
      if (length / r.period < SHORT_LOW || length / r.period > SHORT_HIGH) doubt(r, at);
      return;
    }
  }
  if (u >= THRESHOLD && u <= LONG_HIGH) {
    if (u >= LONG_LOW) {
      r.period += (2 * half - r.period) * LEADER_FOLLOW;
      r.inverse = 1 / r.period;
    }
    r.bad = 0;
    return;
  }
  if (u > SHORT_LOW && u < THRESHOLD) {
    r.pending_short = true;
    r.pending_half = half;
    return;
  }
  if (++r.bad > LOST_AFTER || u > 2 * GAP_HALF) hunt_again(r);
}

// In a block: pairs half cycles into cycles.
void block_half(Reader& r, double half, double at, double end, Assembly& assembly) {
  if (half > GAP_HALF * r.period) {
    // Silence after the first half of a cycle: the block may end with it.
    if (r.have_half) {
      r.have_half = false;
      cycle(r, 2 * (r.second_half + r.half - r.previous / 2), r.half_at, at, assembly);
      if (r.state != ReaderState::block) return;
    }
    end_block(r, BlockEnd::lost, at, assembly);
    return;
  }
  if (!r.have_half) {
    r.have_half = true;
    r.half = half;
    r.half_at = at;
    // The block's last cycle need not end with a crossing: silence, noise or the
    // end of the recording may follow. Its first half tells it.
    const bool last =
        r.expected >= 0 && r.block->size == r.expected - 1 && r.bit == BITS_PER_BYTE - 1;
    if (last) {
      // Measured from the previous cycle's second half, so that a level that
      // shifts as the signal stops moves both ends alike.
      r.have_half = false;
      const double length = 2 * (r.second_half + half - r.previous / 2);
      cycle(r, length, at, at + length, assembly);
    }
    return;
  }
  r.have_half = false;
  r.second_half = half;
  r.previous = r.half + half;
  cycle(r, r.half + half, r.half_at, end, assembly);
}

}  // namespace

void reader_start(Reader& reader, int rate) {
  reader.nominal_half = LONG_HALF * static_cast<double>(rate) / SAMPLE_RATE;
  reader.state = ReaderState::hunt;
  reader.have_last = false;
  reader.run_score = 0;
}

void reader_hear(Reader& r, const Crossing* crossings, int count, Assembly& assembly) {
  for (int k = 0; k < count; ++k) {
    const double at = crossings[k].time;
    if (r.have_last && at > r.last_at) {
      const double half = at - r.last_at;
      switch (r.state) {
        case ReaderState::hunt:
          hunt_half(r, half, r.last_at);
          break;
        case ReaderState::leader:
          leader_half(r, half, r.last_at);
          break;
        case ReaderState::block:
          block_half(r, half, r.last_at, at, assembly);
          break;
      }
    }
    r.have_last = true;
    r.last_at = at;
  }
}

void reader_finish(Reader& r, double now, Assembly& assembly) {
  if (r.state == ReaderState::block && r.have_half && r.have_last &&
      now - r.last_at >= 0.5 * r.half) {
    // The last cycle may end with the recording: its first half tells it.
    r.have_half = false;
    const double length = 2 * (r.second_half + r.half - r.previous / 2);
    cycle(r, length, r.half_at, now, assembly);
  }
  if (r.state == ReaderState::block) end_block(r, BlockEnd::recording_ends, now, assembly);
  if (r.state == ReaderState::leader && assembly_data_length(assembly) >= 0) {
    start_block(r);
    end_block(r, BlockEnd::recording_ends, now, assembly);
  }
  hunt_again(r);
  assembly_finish(assembly);
}

}  // namespace tapetone::decode
