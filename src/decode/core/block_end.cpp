// What follows a block's last cycle, and the block ended and handed on.
#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/core/reader_parts.h"

namespace tapetone::decode {

// Whether a half of tone was heard after the block's last cycle, where the
// quiet before its leader held the noise far below the tone: a tone-strong half
// after it, of any length, is then the closing half of a cycle more. (In
// strong noise, noise after the block may make such halves.)
bool tone_after(const Block& b) {
  return b.after.halves >= 1 && b.quiet;
}

// How a block ends where its signal stops after its last cycle; `short_end`
// when bytes are missing.
BlockEnd stopped(const Reader& r, BlockEnd short_end) {
  return !all_in(r) ? short_end : r.block.last.weak ? BlockEnd::weak_end : BlockEnd::complete;
}

// Ends the block being read: it waits in `heard` for the decoder.
void end_block(Reader& r, BlockEnd end, double at) {
  HeardBlock& h = *r.heard;
  const Block& b = r.block;
  if (r.block.kind_known && h.kind == BlockKind::header)
    r.tail = {end == BlockEnd::complete && b.phase == Phase::after && b.after.halves == 1,
              b.after.tone, b.after.tone_peak};
  if (end == BlockEnd::complete) check_count(r);
  h.end = end;
  h.end_at = at;
  if (!r.block.kind_known)
    h.kind = header_waits(r, leader_began(h)) ? BlockKind::data : BlockKind::header;
  // A leader with nothing after it is no block, unless a header waits for its data.
  r.finished = h.size > 0 || h.kind == BlockKind::data;
  r.quiet_from = at + TAIL_CYCLES * r.block.period;
  hunt_again(r);
}

// What follows a block's last cycle decides how it ends: silence (it ends
// where its last cycle did), or tone that goes on (a bit was gained, or what
// closed the last cycle was not the signal's end: the reading breaks off, and
// the block is read from the end of its signal). The one rule, heard three
// ways below, as the crossings come: a half of a bit's length (TONE_LOW to
// TONE_HIGH), tone-strong, is a half of tone; AFTER_HALVES of them, or one
// where a bit may have slipped, are tone that goes on; a tone-strong half of
// any length after a half of tone, where the quiet told the noise far below
// the tone (tone_after), is the closing half of a cycle more.

namespace {

// Whether a half of tone, `u` long cycles peaking at `peak`, just after a data
// block's last cycle is the tail its header left (see Tail).
bool header_tail(const Reader& r, double u, float peak) {
  const Block& b = r.block;
  const Tail& t = r.tail;
  return rule_on(Rule::header_tail) && t.heard && b.after.halves == 0 && r.block.kind_known &&
         r.heard->kind == BlockKind::data && header_waits(r, leader_began(*r.heard)) &&
         std::fabs(u - t.length) <= TAIL_LENGTH && std::fabs(peak / b.level - t.peak) <= TAIL_PEAK;
}

}  // namespace

// A half closed by a crossing, `half` samples, peaking at `peak`, ending at
// `end`; `gap` when longer than GAP_HALF. A half too short for a bit's is
// taken with the next, and weak halves within a long cycle of the end do not
// yet tell: noise or a click may split the half of a cycle left over into
// pieces. A header's fill that shows no bit gained (fill_aligns) needs
// AFTER_HALVES even after a cycle out of tolerance.
void after_last_half(Reader& r, double half, float peak, double end, bool gap) {
  Block& b = r.block;
  const double u = (b.after.piece + half) * b.inverse;
  const float top = std::max(b.after.piece_peak, peak);
  const bool strong = top >= TONE_SHARE * b.level;
  b.after.time += half;
  const bool whole = gap || u >= TONE_LOW;  // the pieces so far make a half with this one
  if (whole) {
    b.after.piece = 0;
    b.after.piece_peak = 0;
  }
  const bool after_tone = tone_after(b);
  if (strong && whole && ((!gap && u <= TONE_HIGH) || after_tone)) {
    // A half of tone, or a tone-strong half after one: the last cycle of the
    // signal was still to come (its closing half may fade into the silence).
    const bool slipped = misfit(*r.heard) && !(rule_on(Rule::fill_aligns) && fill_aligns(r)) &&
                         !header_tail(r, u, top);
    if (b.after.halves == 0) {
      b.after.tone = u;
      b.after.tone_peak = top / b.level;
    }
    if (++b.after.halves >= (slipped || after_tone ? 1 : AFTER_HALVES)) {
      break_off(r, BlockEnd::goes_on, r.heard->end_at);
      // This half is tone: the block's signal goes on to its end at least.
      if (b.broken.off) {
        b.broken.last_half = static_cast<int>(r.halves.size()) - 1;
        b.broken.strong_end = end;
      }
    }
    return;
  }
  if (gap) {
    end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
    return;
  }
  if (u < TONE_LOW) {
    b.after.piece += half;
    b.after.piece_peak = top;
    return;
  }
  if (strong || b.after.time > b.period) end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
}

// A half open for longer than GAP_HALF, no crossing to come before `settled`,
// peaking at `open_peak` so far: as the crossing closing it would have it
// heard (a gap), but at once; the crossing that closes it then opens no half
// of its own. Gives true when the block ended. (Only the open half's peak
// counts here: pieces held before it were too short to tell.)
bool after_last_gap(Reader& r, float open_peak, double settled) {
  Block& b = r.block;
  if (tone_after(b) && open_peak >= TONE_SHARE * b.level) {
    break_off(r, BlockEnd::goes_on, r.heard->end_at);
    if (!b.broken.off) return false;
    b.broken.last_half = static_cast<int>(r.halves.size()) - 1;
    b.broken.strong_end = settled;
    b.broken.lone_tone = false;
    return false;
  }
  end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
  return true;
}

// The recording ends inside a half open for `open` long cycles, peaking at
// `open_peak`. The open half counts as a half of tone when tone-strong,
// however short, or, after a half of tone, when too short to tell: either may
// be a half of a cycle more, cut by the end of the recording. Just after the
// last cycle, a tone-strong half that lasted as long as a half of tone does
// is as good as two: the signal had not stopped, and the first half of a
// cycle more may be all the recording kept of a bit gained. Ended a sliver
// after the last cycle, the recording heard no silence after it: the count of
// a block with a cycle in doubt then proves nothing (LastCycle::unheard).
void after_last_end(Reader& r, double open, float open_peak) {
  Block& b = r.block;
  const bool strong = open_peak >= TONE_SHARE * b.level;
  const bool tone = strong || (b.after.halves >= 1 && open < TONE_LOW);
  const bool cut_cycle = b.after.halves == 0 && strong && open >= TONE_LOW;
  b.last.unheard = b.after.halves == 0;
  const BlockEnd end =
      cut_cycle || b.after.halves + (tone ? 1 : 0) >= (misfit(*r.heard) ? 1 : AFTER_HALVES)
          ? BlockEnd::goes_on
          : stopped(r, BlockEnd::recording_ends);
  end_block(r, end, r.heard->end_at);
}

}  // namespace tapetone::decode
