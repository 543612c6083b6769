// The reader's parts, one file a phase, and what they share. Only the
// reader's own files include this.
#pragma once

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

// Whether a header waits for a data block whose leader began at `leader` (in
// samples). A block's leader began at the latest where it was first heard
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
