// A block ended and handed on.
#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/core/reader_parts.h"

namespace tapetone::decode {

// Whether a half of tone was heard after the block's last cycle, where the
// quiet before its leader held the noise far below the tone: a strong half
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
  if (end == BlockEnd::complete) check_count(r);
  h.end = end;
  h.end_at = at;
  if (!r.block.kind_known)
    h.kind = r.expect.length >= 0 && leader_began(h) <= r.expect.until ? BlockKind::data
                                                                       : BlockKind::header;
  // A leader with nothing after it is no block, unless a header waits for its data.
  r.finished = h.size > 0 || h.kind == BlockKind::data;
  r.quiet_from = at + TAIL_CYCLES * r.block.period;
  hunt_again(r);
}

}  // namespace tapetone::decode
