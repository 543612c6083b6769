#include "decode/core/reader.h"

#include <algorithm>
#include <cmath>

namespace tapetone::decode {

namespace {

// All lengths are shares of the long cycle, as the leader and the block
// following it have measured it.

// A short cycle's length relative to a long one's.
constexpr double SHORT_RATIO = static_cast<double>(SHORT_HALF) / LONG_HALF;
// Between the two: a cycle longer than this is a 1 bit.
constexpr double THRESHOLD = (1 + SHORT_RATIO) / 2;
// Cycles clearly heard (nominal 0.5 and 1). Between the windows, and outside
// them, a cycle is out of tolerance: wide enough for wow, noise and codecs.
constexpr double SHORT_LOW = 0.3;
constexpr double SHORT_HIGH = 0.65;
constexpr double LONG_LOW = 0.85;
constexpr double LONG_HIGH = 1.35;
// Each half of a cycle must fit the bit the cycle is read as (nominal 0.25 and
// 0.5): three halves merged into one when a weak crossing was not heard make a
// half that belongs to no bit. Ogg Vorbis at quality 3 makes the halves of a
// short cycle very unequal while the bit is right, one as short as 2.5 samples
// (0.079): a spike of 3 samples that gains a bit is left to the block's count.
constexpr double SHORT_HALF_LOW = 0.07;
constexpr double SHORT_HALF_HIGH = 0.40;
constexpr double LONG_HALF_LOW = 0.30;
constexpr double LONG_HALF_HIGH = 0.70;
// The speeds at which a leader is looked for: nominal, give or take a quarter.
constexpr double SPEED_WINDOW = 1.25;
// A run of full cycles is one tone while each is this close to the run's mean.
constexpr double RUN_SPREAD = 0.15;
// And while each half of a cycle differs from half the cycle by this share of
// it at most: tapes make halves lopsided by up to a quarter, a click splits a
// half far more.
constexpr double HALF_SKEW = 0.3;
// What a half cycle that fits no tone costs a run: a click ends it, a lone one
// in a long run does not.
constexpr int RUN_PENALTY = 32;
// A leader is taken once this many half cycles of it were heard in a row.
constexpr int LOCK_HALVES = 2 * (LEADER_CYCLES / 12);
// Cycles in a row out of tolerance before the signal counts as lost.
constexpr int LOST_AFTER = 16;
// A half cycle longer than this: the signal has stopped.
constexpr double GAP_HALF = 1.3;
// A crossing inside a block after which the signal took longer than this to
// swing past the hysteresis: the signal sat at the middle level, where a
// crossing can fall anywhere (a flat stretch over a long and a short cycle
// reads as a clean short and long). Edges at the promised limits settle within
// 0.18 of a long cycle, a stretch of one long cycle in 0.31.
constexpr double SETTLE_LIMIT = 0.25;
// Or a crossing that took this long to swing past the hysteresis after it, and
// whose half had faded below half its peak this long before it: a stretch at
// the middle level that a short cycle's two halves went into. (Each alone is
// common in codecs' and noisy signals; together they were not seen there.)
constexpr double FLAT_SETTLE = 0.2;
constexpr double FLAT_FADE = 0.25;
// The shortest half of a bit, a quarter of a long cycle, lopsided by a quarter
// of it at 15% over the block's speed: a piece shorter than this between two
// halves is a click's pair of crossings.
constexpr double CLICK_SHARE = 0.25 * 0.75 / 1.15;
// Where two short cycles, far from their like, could be one long cycle split by
// a click, the click's piece may be as long as the shortest half of a bit at
// the block's own speed: a band that smears a click widens its pair of
// crossings past CLICK_SHARE.
constexpr double SPLIT_PIECE = 0.25 * 0.75;
// Short cycles among a block's first sixteen that still make them the leader
// going on after a click in it faked its closing cycle.
constexpr int LEADER_SHORTS = 2;
// A cycle that fits its window proves its bit when it lies near the cycles
// of its kind: of the same bit between cycles of the same bits, for halves
// smear into each other alike wherever the same bits meet. Near is within
// MARGIN_SIGMAS times their spread from their mean, and at least MARGIN_FLOOR
// of a long cycle for its length and HALF_FLOOR for its first half (tapes'
// cycles jitter by 0.4 to 1.5%, a dip's edge or a click moves a crossing by a
// tenth of a long cycle), judged once KIND_CYCLES of its kind were heard. A
// cycle far from its like is in doubt unless the cycle beside it makes up for
// it (together within PAIR_MARGIN of cycles of their bits: one crossing between
// them moved) and the two could not be one long cycle split by a click.
constexpr double MARGIN_SIGMAS = 5;
constexpr double MARGIN_FLOOR = 0.10;
constexpr double HALF_FLOOR = 0.08;
constexpr double PAIR_MARGIN = 0.08;
constexpr int KIND_CYCLES = 16;
// A half of a long cycle this long may be three halves of short cycles, the
// crossing pair between them lost (a long half lopsided by a fifth is 0.6).
constexpr double MERGED_HALF = 0.6;
// How fast those means and spreads follow, per cycle, once that many were heard.
constexpr double KIND_FOLLOW = 1.0 / 32;
// How fast the long cycle's length and the level follow drift, per cycle.
constexpr double LEADER_FOLLOW = 1.0 / 32;
constexpr double BLOCK_FOLLOW = 1.0 / 16;
constexpr float LEVEL_FOLLOW = 1.0f / 64;
// A half cycle peaking below this share of the block's level is weak: a
// dropout, even where it still leaves crossings. Where the quiet before the
// leader told the noise, a half is weak only below NOISE_MARGIN times the
// noise's peaks there (at least FLOOR_SHARE of the level): a dip that leaves
// the signal far above the noise still leaves every crossing the signal's.
constexpr float WEAK_SHARE = 0.15f;
constexpr float NOISE_MARGIN = 4.0f;
constexpr float FLOOR_SHARE = 0.04f;
// Half cycles of the quiet, heard outside any tone before a leader, that tell
// the noise there by the median of their peaks (which a click or the first
// halves of the leader do not move); a half longer than QUIET_HALF half long
// cycles tells of a silence below the ear's floor.
constexpr int QUIET_HALVES = 9;
constexpr double QUIET_HALF = 8;
// Long cycles after a block's end that still belong to its signal (the filter's tail).
constexpr double TAIL_CYCLES = 8;
// The half that closes a block's last cycle, before silence or the end of the
// recording, peaks at least at this share of the block's level: else that
// cycle was made of what follows the signal.
constexpr float CLOSING_SHARE = 0.2f;
// Where a block's count must prove that no cycle was gained or lost, the half
// that closes its last cycle peaks at least at this share of its level: the
// cycles a tape's band rings on with after the signal stops are weaker.
constexpr float END_SHARE = 0.5f;
// At the end of the recording, the closing half lasted at least this share of
// the half its bit has.
constexpr double OPEN_SHARE = 0.5;
// After the last cycle, AFTER_HALVES half cycles of a bit's length (TONE_LOW
// to TONE_HIGH) at TONE_SHARE of the level or more: the tone goes on, so the
// bits were not counted right. (One is not enough: as the signal stops, a
// filter before the recording may stretch the last half into one of tone;
// one is enough after a cycle out of tolerance, where a bit may have been
// gained: the half of the cycle left over can be all there is; unless a
// header block's fill shows that none was, see fill_aligns.)
constexpr int AFTER_HALVES = 2;
constexpr double TONE_LOW = 0.15;
constexpr double TONE_HIGH = 0.75;
constexpr float TONE_SHARE = 0.5f;
// A stretch without strong half cycles inside a block of at most this many long
// cycles (36 ms at nominal speed; the gap before a data block's leader is 59) is
// a dropout: the block goes on after it and is read backward from where its
// signal stops. A half is strong at CLOSING_SHARE of the block's level.
constexpr double DROPOUT_CYCLES = 50;
// A block whose forward reading broke off, when the recording ends with this
// many half cycles or more after its last strong one: the recording ends in a
// dropout (the block may go on after it), not after the block's end.
constexpr int WEAK_AT_END = 8;
// Half cycles kept beyond all the block's bits before the forward reading that
// broke off gives up waiting for the signal to stop: a leader that follows
// at once is then still heard.
constexpr int RESYNC_SLACK = 256;
// Bits between the readings from a block's two ends that the count and their
// length can tell (see count_tells_bits).
constexpr int COUNT_BITS = 4;
constexpr double COUNT_MARGIN = 0.12;
// Half cycles kept after a block whose bits came out before its tone stopped:
// four bytes' worth, for bits gained; a leader that follows is longer.
constexpr int GOES_ON_HALVES = 64;

// Whether the block is a header block all of whose bytes came out and whose
// fill, from its last doubt on (FILL_PROOF bytes at least), reads as FILL: no
// bit was gained or lost before them, so its count needs no proof from its end.
bool fill_aligns(const Reader& r) {
  const HeardBlock& h = *r.heard;
  if (!r.block.kind_known || h.kind != BlockKind::header || h.size != HEADER_BLOCK_SIZE)
    return false;
  int from = HEADER_FILL_AT;
  for (const Doubt& d : h.doubts) from = std::max(from, d.to);
  if (HEADER_BLOCK_SIZE - from < FILL_PROOF) return false;
  for (int k = from; k < HEADER_BLOCK_SIZE; ++k)
    if (h.bytes[k] != FILL) return false;
  return true;
}

// Back to looking for a leader.
void hunt_again(Reader& r) {
  r.state = ReaderState::hunt;
  r.hunt = Hunt{};
}

// Whether a cycle of the block so far was out of tolerance: a bit may have
// been gained or lost there, and only a clean end shows that none was.
bool misfit(const HeardBlock& h) {
  for (const Doubt& d : h.doubts)
    if (d.cycles > 0) return true;
  return false;
}

int read_backward(Reader& r, int last, std::vector<uint8_t>& back);
bool count_tells_bits(Reader& r, const std::vector<uint8_t>& back);

bool all_told_in_place(const Reader& r);
bool slip_for_sure(const Reader& r);
int first_untold(const Reader& r);

// A block that ends where its signal did after a cycle out of tolerance is
// read from its end too: after its last such cycle the two readings must
// agree, or the count that came out right does not prove that no cycle was
// gained or lost there (the signal's end may have made up for it). Where the
// cycles in doubt lie together and the readings reach them from both sides,
// the count may tell their bits (count_tells_bits): the block is then proven.
void check_count(Reader& r) {
  HeardBlock& h = *r.heard;
  const Block& b = r.block;
  if (!misfit(h) || b.expected <= 0 || h.size != b.expected || b.last_cycle_end < 0) return;
  // (Where the recording ended with the last cycle, nothing shows that the
  // signal stopped there rather than a cycle or more on.)
  if (b.end_unheard) {
    h.count_proven = false;
    return;
  }
  int after = 0;  // the byte after the last cycle out of tolerance
  for (const Doubt& d : h.doubts)
    if (d.cycles > 0) after = d.to;
  const int from = read_backward(r, b.last_cycle_end, r.back);
  if (b.last_closing_peak >= END_SHARE * b.level && count_tells_bits(r, r.back)) {
    h.doubts.clear();
    return;
  }
  bool agree = from < b.expected;
  for (int k = std::max(from, after); k < b.expected; ++k)
    agree = agree && r.back[static_cast<size_t>(k)] == h.bytes[k];
  // (A tape's band rings on after its signal stops: a cycle of that ringing,
  // weaker than the signal, can be taken for the last one. It proves nothing.)
  h.count_proven =
      agree && from <= after && b.last_closing_peak >= END_SHARE * b.level && !slip_for_sure(r);
  if (h.count_proven && all_told_in_place(r)) h.doubts.clear();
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
  if (r.leader.level > 0 && noise_before(r, r.leader.at, noise)) {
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
  r.halves.clear();
}

// Notes a cycle in doubt at `at`, in the byte being read: out of tolerance
// with `misfit`, else weak. Doubts in the same or adjacent bytes are one.
void doubt(Reader& r, double at, bool misfit) {
  HeardBlock& h = *r.heard;
  if (h.doubts.empty() || h.doubts.back().to < h.size)
    h.doubts.push_back({h.size, h.size, at, 0, 0});
  Doubt& d = h.doubts.back();
  d.to = h.size + 1;
  d.cycles += misfit ? 1 : 0;
  d.weak += misfit ? 0 : 1;
  Block& b = r.block;
  b.value_doubtful = true;
  if (b.first_doubt_bit < 0) b.first_doubt_bit = BITS_PER_BYTE * h.size + b.bit;
}

// Keeps the bit of a cycle in doubt out of tolerance or far from its like, to
// be told where it lies (see told_in_place).
void keep_doubt(Block& b, int bit) {
  if (b.doubt_cycles == DOUBT_CYCLES) {
    b.doubts_kept = false;
    return;
  }
  b.doubt_bit[b.doubt_cycles] = bit;
  b.doubt_period[b.doubt_cycles] = b.period;
  ++b.doubt_cycles;
}

// Notes a cycle that fitted its window far from its like, at `at`, bit `bit`
// of the block (in the byte being read or an earlier one): a cycle out of
// tolerance there.
void doubt_at(Reader& r, int bit, double at) {
  HeardBlock& h = *r.heard;
  Block& b = r.block;
  const int byte = bit / BITS_PER_BYTE;
  if (b.first_doubt_bit < 0 || bit < b.first_doubt_bit) b.first_doubt_bit = bit;
  keep_doubt(b, bit);
  if (byte >= h.size) {
    doubt(r, at, true);
    return;
  }
  if (h.doubts.empty() || h.doubts.back().to < byte) h.doubts.push_back({byte, byte, at, 0, 0});
  Doubt& d = h.doubts.back();
  d.to = std::max(d.to, byte + 1);
  d.cycles += 1;
  if (byte < HEADER_NAME_AT) b.head_doubtful[byte] = true;
}

// Decides whether the block is a header block once its first bytes tell: the
// lead-in, all heard, or all but one byte that was in doubt. A data block is as
// long as the waiting header says, when its count bytes agree; else as its
// count bytes say when no header waits; else as long as its signal lasts.
void decide_kind(Reader& r) {
  Block& b = r.block;
  HeardBlock& h = *r.heard;
  if (!b.kind_known) {
    int wrong = 0;
    bool clearly_wrong = false;
    for (int k = 0; k < h.size; ++k) {
      if (h.bytes[k] == LEAD_IN[k]) continue;
      ++wrong;
      clearly_wrong = clearly_wrong || !b.head_doubtful[k];
    }
    if (clearly_wrong || wrong > 1) {
      b.kind_known = true;
      h.kind = BlockKind::data;
    } else if (h.size == HEADER_NAME_AT) {
      b.kind_known = true;
      h.kind = BlockKind::header;
      b.expected = HEADER_BLOCK_SIZE;
    }
  }
  if (b.kind_known && h.kind == BlockKind::data) {
    const bool waited = r.expect.length >= 0 && leader_began(h) <= r.expect.until;
    // Read for the header's length from the start, so that the last cycle is
    // known for what it is even in the count bytes.
    if (waited && h.size < COUNT_BYTES) b.expected = COUNT_BYTES + r.expect.length;
    if (h.size == COUNT_BYTES) {
      const int counted = COUNTLENGTH(h.bytes[0], h.bytes[1]);
      b.expected = !waited || counted == r.expect.length ? COUNT_BYTES + counted : -1;
    }
  }
  h.expected = b.expected;
  // Room for all the block's half cycles at once: keeping them never copies.
  if (b.expected >= 0)
    r.halves.reserve(static_cast<size_t>(2 * BITS_PER_BYTE * b.expected + 2 * RESYNC_SLACK));
}

// Takes the byte just completed.
void push_byte(Reader& r) {
  Block& b = r.block;
  HeardBlock& h = *r.heard;
  if (h.size < HEADER_NAME_AT) b.head_doubtful[h.size] = b.value_doubtful;
  h.bytes[h.size++] = static_cast<uint8_t>(b.value);
  b.value = 0;
  b.bit = 0;
  b.value_doubtful = false;
  decide_kind(r);
}

// Whether the block's first two bytes were long cycles but for LEADER_SHORTS,
// as no header block begins and only data blocks of more than 61,000 bytes
// do (unless a header waits for one): the leader went on, and what closed it
// was a click or a defect in it.
bool leader_goes_on(const Reader& r) {
  const HeardBlock& h = *r.heard;
  if (h.size != COUNT_BYTES || r.block.bit != 0) return false;
  const int longs = __builtin_popcount(h.bytes[0]) + __builtin_popcount(h.bytes[1]);
  return longs >= 2 * BITS_PER_BYTE - LEADER_SHORTS &&
         r.expect.length != COUNTLENGTH(h.bytes[0], h.bytes[1]);
}

// Whether a cycle of `ratio` long cycles, its halves `first` and `second`,
// fits the bit `one`.
bool fits(double ratio, double first, double second, bool one) {
  const double low = one ? LONG_LOW : SHORT_LOW;
  const double high = one ? LONG_HIGH : SHORT_HIGH;
  const double half_low = one ? LONG_HALF_LOW : SHORT_HALF_LOW;
  const double half_high = one ? LONG_HALF_HIGH : SHORT_HALF_HIGH;
  return ratio >= low && ratio <= high && first >= half_low && first <= half_high &&
         second >= half_low && second <= half_high;
}

// Whether all the bytes the block is read for are in.
bool all_in(const Reader& r) {
  const Block& b = r.block;
  return b.expected >= 0 ? r.heard->size >= b.expected : b.bit == 0 && r.heard->size > 0;
}

void break_off(Reader& r, BlockEnd end, double at);
bool length_sure(const Reader& r);

// Whether a cycle read as bit `one`, its halves peaking at `first` and
// `second`, is weak; `weak_before` when the half before it was. A codec may
// leave one half of a short cycle weak, a dropout weakens both; a long cycle
// with one weak half, or two weak halves in a row across cycles, is a stretch
// at the middle level that crossings split, or a dropout's edge.
bool weak_cycle(bool one, float first, float second, bool weak_before, float weak) {
  return std::max(first, second) < weak || (one && std::min(first, second) < weak) ||
         (weak_before && first < weak);
}

// Whether the cycle of the given kind (see Block), `ratio` long cycles with
// its first half `first` of one, lies near the cycles, and its first half near
// the first halves, of its kind (or too few of them were heard to tell).
bool near_kind(const Block& b, int kind, double ratio, double first) {
  if (b.kind_count[kind] < KIND_CYCLES) return true;
  auto far = [](double distance, double spread, double floor) {
    return distance * distance > std::max(floor * floor, MARGIN_SIGMAS * MARGIN_SIGMAS * spread);
  };
  return !far(ratio - b.kind_mean[kind], b.kind_spread[kind], MARGIN_FLOOR) &&
         !far(first - b.kind_first[kind], b.kind_first_spread[kind], HALF_FLOOR);
}

// As near_kind, and learns from the cycle when it is near.
bool near_its_kind(Block& b, int kind, double ratio, double first) {
  if (!near_kind(b, kind, ratio, first)) return false;
  int& count = b.kind_count[kind];
  const double d = ratio - b.kind_mean[kind];
  const double e = first - b.kind_first[kind];
  ++count;
  const double w = count < KIND_CYCLES ? 1.0 / count : KIND_FOLLOW;
  b.kind_mean[kind] += d * w;
  b.kind_spread[kind] += (d * d * (1 - w) - b.kind_spread[kind]) * w;
  b.kind_first[kind] += e * w;
  b.kind_first_spread[kind] += (e * e * (1 - w) - b.kind_first_spread[kind]) * w;
  return true;
}

// Whether two cycles read as shorts, the halves of the first `a` and `b`, of
// the second `c` and `d`, would fit one long cycle with three of their halves
// taken for one, the middle one of those three a piece shorter than `piece`:
// a long cycle split by a click.
bool one_long(double a, double b, double c, double d, double piece = SPLIT_PIECE) {
  const double all = a + b + c + d;
  return (c < piece && fits(all, a, b + c + d, true)) ||
         (b < piece && fits(all, a + b + c, d, true));
}

// Whether two cycles, `x` and `y` long cycles read as bits `x_one` and
// `y_one`, are together as long as cycles of those bits: one crossing between
// them displaced (by a click, a dip's edge, noise), not a cycle more or less.
bool displaced(double x, bool x_one, double y, bool y_one) {
  const double nominal = (x_one ? 1 : SHORT_RATIO) + (y_one ? 1 : SHORT_RATIO);
  return std::fabs(x + y - nominal) <= PAIR_MARGIN;
}

// Whether short cycle `p`, with the short cycle before it (`q`) or after it
// (`n`), could be one long cycle split by a click (its piece shorter than
// `piece`).
bool split_long(const Cycle& q, const Cycle& p, const Cycle& n, double piece = SPLIT_PIECE) {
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
bool far_in_doubt(const Cycle& q, const Cycle& p, const Cycle& n, bool length_near) {
  if (length_near && p.one && std::max(p.first, p.second) >= MERGED_HALF) return true;
  const bool moved = (n.known && displaced(p.length(), p.one, n.length(), n.one)) ||
                     (q.known && displaced(q.length(), q.one, p.length(), p.one));
  return !moved || split_long(q, p, n);
}

// A cycle comes, its halves `first` and `second` (shares of the long cycle),
// read as bit `one`: the cycle before it, waiting for it, is judged against
// its like, and in doubt (its byte) when far from them (see far_in_doubt).
void judge_pending(Reader& r, double first, double second, bool one) {
  Block& b = r.block;
  if (!b.pending.known) return;
  b.pending.known = false;
  const int kind = 2 * b.pending_kind + (one ? 1 : 0);
  const Cycle& q = b.before;
  const Cycle p = {b.pending.first, b.pending.second, b.pending.one, true};
  const Cycle n = {first, second, one, true};
  // Before its like are known, a cycle that with the one beside it could be
  // one long cycle split by a click is in doubt all the same. (Any cycle, not
  // only one far from its like: the click's piece is then one no half of a
  // bit can be, lest jitter alone put a block's first cycles in doubt.)
  if (b.kind_count[kind] < KIND_CYCLES && split_long(q, p, n, CLICK_SHARE)) {
    doubt_at(r, b.pending_bit, b.pending_at);
    return;
  }
  if (near_its_kind(b, kind, b.pending_ratio, b.pending.first)) return;
  const bool length_near = near_kind(b, kind, b.pending_ratio, b.kind_first[kind]);
  if (far_in_doubt(q, p, n, length_near)) doubt_at(r, b.pending_bit, b.pending_at);
}

// One bit cycle of `length` samples, begun at `at`, its halves `first` and
// `second` (shares of the long cycle) peaking at `first_peak` and
// `second_peak`; `slow` when a crossing in it settled slowly; `last` for the
// block's last cycle. Gives false when the signal counts as lost.
bool take_cycle(Reader& r, double length, double first, double second, float first_peak,
                float second_peak, bool slow, double at, bool last = false) {
  Block& b = r.block;
  // Bits come at random: selects rather than branches where they decide.
  // The reciprocal of the length as it was a cycle ago: dividing by the length
  // just updated would make every cycle wait for the last one's division.
  const double ratio = length * b.inverse;
  const bool one = ratio > THRESHOLD;
  const bool fit = fits(ratio, first, second, one) && !slow;
  // (The cycle before the last bends as well as the signal stops.)
  const Cycle waiting = b.pending;
  if (last)
    b.pending.known = false;
  else
    judge_pending(r, first, second, one);
  b.before = waiting;
  const int kind = (b.last_one ? 2 : 0) + (one ? 1 : 0);
  b.last_one = one;
  if (fit && !last) {
    b.pending = {first, second, one, true};
    b.pending_ratio = ratio;
    b.pending_kind = kind;
    b.pending_bit = BITS_PER_BYTE * r.heard->size + b.bit;
    b.pending_at = at;
  }
  const bool weak = weak_cycle(one, first_peak, second_peak, b.second_weak, b.weak * b.level);
  b.second_weak = second_peak < b.weak * b.level;
  const float peak = std::max(first_peak, second_peak);
  if (fit) {
    b.bad = 0;
    b.period += (length * (one ? 1.0 : 1.0 / SHORT_RATIO) - b.period) * BLOCK_FOLLOW;
    b.inverse = 1 / b.period;
  }
  if (!weak) b.level += (peak - b.level) * LEVEL_FOLLOW;
  if (!fit || weak) {
    if (!fit) keep_doubt(b, BITS_PER_BYTE * r.heard->size + b.bit);
    doubt(r, at, !fit);
    if (!fit && ++b.bad >= LOST_AFTER) {
      break_off(r, BlockEnd::lost, at);
      return false;
    }
  }
  b.value |= (one ? 1u : 0u) << b.bit;
  if (++b.bit == BITS_PER_BYTE) push_byte(r);
  if (b.expected >= 0 && r.heard->size == b.expected && b.bit == 0) {
    b.last_cycle_end = static_cast<int>(r.halves.size()) - 1;
    b.last_closing_peak = second_peak;
  }
  if (leader_goes_on(r)) {
    // What closed the leader was a defect in it: the leader goes on.
    r.state = ReaderState::leader;
    r.leader.have_short = false;
    r.leader.bad = 0;
    r.leader.previous = b.previous_second;
    return false;
  }
  return true;
}

// Whether a crossing that settled in `settle` samples, its half faded `fade`
// samples before it, lies where the signal sat at the middle level.
bool flat(const Block& b, double settle, double fade) {
  return settle > SETTLE_LIMIT * b.period ||
         (settle >= FLAT_SETTLE * b.period && fade >= FLAT_FADE * b.period);
}

// Whether the half that closes a block's last cycle, read as bit `one`, lasted
// long enough for that bit up to where it faded (`faded` samples). A first half
// lengthened to a long one's (by a spike or a stretch) makes a long cycle whose
// closing half fades as a short one's. (A first half shortened to a short
// one's is not seen so: noise can hold a closing half above half its peak
// longer than it lasted.)
bool long_enough(const Block& b, bool one, double faded) {
  return !one || faded * b.inverse >= LONG_HALF_LOW;
}

// The last cycle of a block, whose second half has no crossing to end it in
// time (silence or the end of the recording follows, or what the filter makes
// of them): measured from its first half, as the cycle before measured its
// halves, so that a level that shifts as the signal stops moves both ends
// alike. `closing_peak` is the peak of the half that should close it and
// `closing` its length up to where it faded (the signal stopped), or -1 where
// the recording ends in it. Gives false when the signal counts as lost.
bool take_last_cycle(Reader& r, float closing_peak, double closing) {
  Block& b = r.block;
  const double length = 2 * b.half + b.previous_second - b.previous_first;
  const double first = b.half * b.inverse;
  const float peak = std::max(b.half_peak, closing_peak);
  const bool one = length * b.inverse > THRESHOLD;
  const bool whole = closing < 0 || long_enough(b, one, closing);
  // (A first half whose bit the cycle before's lopsidedness turns over fits
  // neither bit well.)
  const bool plain = (2 * first > THRESHOLD) == one;
  b.have_half = false;
  if (!take_cycle(r, length, first, first, b.half_peak, peak, b.half_slow || !whole || !plain,
                  b.half_at, true))
    return false;
  r.heard->end_at = b.half_at + length;
  b.weak_end = closing_peak < CLOSING_SHARE * b.level;
  return true;
}

// Whether a half of tone was heard after the block's last cycle, where the
// quiet before its leader held the noise far below the tone: a strong half
// after it, of any length, is then the closing half of a cycle more. (In
// strong noise, noise after the block may make such halves.)
bool tone_after(const Block& b) {
  return b.after >= 1 && b.quiet;
}

// How a block ends where its signal stops after its last cycle; `short_end`
// when bytes are missing.
BlockEnd stopped(const Reader& r, BlockEnd short_end) {
  return !all_in(r) ? short_end : r.block.weak_end ? BlockEnd::weak_end : BlockEnd::complete;
}

// Reads the kept half cycles backward from `last` (the block's last strong
// half) into `back`, the byte of the block each bit belongs to counted from
// the block's end; gives the first byte read clearly from the end (bytes
// before it were not).
int read_backward(Reader& r, int last, std::vector<uint8_t>& back) {
  const Block& b = r.block;
  const int expected = b.expected;
  back.assign(static_cast<size_t>(expected), 0);
  double period = b.period;
  float level = b.level;
  int t = 0;                // bits read from the end
  bool weak_after = false;  // the first half of the cycle after was weak
  r.back_bits = 0;
  r.back_half = last + 1;
  // The last cycle: its first half tells its bit (the closing half, if any,
  // stretches as the signal stops).
  int j = last % 2 == 0 ? last : last - 1;
  if (j < 0) return expected;
  {
    const KeptHalf& f = r.halves[static_cast<size_t>(j)];
    const double first = f.length / period;
    const bool one = 2 * first > THRESHOLD;
    const float closing = last % 2 == 1 ? r.halves[static_cast<size_t>(last)].peak() : f.peak();
    if (!fits(2 * first, first, first, one) || f.slow() || f.peak() < b.weak * level ||
        closing < CLOSING_SHARE * level)
      return expected;
    back[static_cast<size_t>(expected - 1)] |= static_cast<uint8_t>((one ? 1u : 0u) << 7);
    weak_after = f.peak() < b.weak * level;
    t = 1;
  }
  // The cycle after the one being read (in time), as the forward reading
  // judged its cycles against their like.
  Cycle after = {};
  for (j -= 2; j >= 0 && t < BITS_PER_BYTE * expected; j -= 2, ++t) {
    const KeptHalf& f = r.halves[static_cast<size_t>(j)];
    const KeptHalf& g = r.halves[static_cast<size_t>(j + 1)];
    const double length = f.length + g.length;
    const double ratio = length / period;
    const bool one = ratio > THRESHOLD;
    const float peak = std::max(f.peak(), g.peak());
    if (!fits(ratio, f.length / period, g.length / period, one) || f.slow() || g.slow() ||
        weak_cycle(one, f.peak(), g.peak(), false, b.weak * level) ||
        (g.peak() < b.weak * level && weak_after))
      break;
    const Cycle here = {f.length / period, g.length / period, one, true};
    Cycle before = {};
    if (j >= 2) {
      const double u = r.halves[static_cast<size_t>(j - 2)].length / period;
      const double v = r.halves[static_cast<size_t>(j - 1)].length / period;
      before = {u, v, u + v > THRESHOLD, fits(u + v, u, v, u + v > THRESHOLD)};
    }
    // The cycle before the first is the leader's closing short one.
    const bool before_one = j >= 2 && before.one;
    const int kind = (before_one ? 4 : 0) + (one ? 2 : 0) + (after.one ? 1 : 0);
    if (after.known && !near_kind(b, kind, ratio, here.first) &&
        far_in_doubt(before, here, after, near_kind(b, kind, ratio, b.kind_first[kind])))
      break;
    after = here;
    weak_after = f.peak() < b.weak * level;
    period += (length * (one ? 1.0 : 1.0 / SHORT_RATIO) - period) * BLOCK_FOLLOW;
    level += (peak - level) * LEVEL_FOLLOW;
    const int byte = expected - 1 - t / BITS_PER_BYTE;
    const int bit = BITS_PER_BYTE - 1 - t % BITS_PER_BYTE;
    back[static_cast<size_t>(byte)] |= static_cast<uint8_t>((one ? 1u : 0u) << bit);
  }
  r.back_bits = t;
  r.back_half = j + 2;
  // Bytes all of whose bits were read.
  return expected - t / BITS_PER_BYTE;
}

// The bits of a block around a stretch in doubt (see count_tells_bits): read
// from its start before `first`, from its end after the stretch's `bits`, and
// the stretch's as told so far; the halves heard in the stretch (shares of
// the long cycle).
struct Told {
  const Reader& r;
  const std::vector<uint8_t>& back;
  int first;
  int bits;
  int total;
  unsigned told[COUNT_BITS] = {};
  double halves[2 * (COUNT_BITS + 1)] = {};

  unsigned bit_at(int k) const {
    const HeardBlock& h = *r.heard;
    if (k < first) {
      const unsigned byte = k / BITS_PER_BYTE < h.size ? h.bytes[k / BITS_PER_BYTE] : r.block.value;
      return (byte >> (k % BITS_PER_BYTE)) & 1u;
    }
    if (k < first + bits) return told[k - first];
    return (back[static_cast<size_t>(k / BITS_PER_BYTE)] >> (k % BITS_PER_BYTE)) & 1u;
  }
  // The kind of the cycle of bit k (see Block), or -1 for the block's first
  // and last, whose neighbours are not bits.
  int kind(int k) const {
    if (k <= 0 || k + 1 >= total) return -1;
    return static_cast<int>(4 * bit_at(k - 1) + 2 * bit_at(k) + bit_at(k + 1));
  }
  // The first and the second half a cycle of bit k has, as the cycles of its
  // kind were heard in the block (as nominal until enough were).
  double first_half(int k) const {
    const int c = kind(k);
    if (c < 0 || r.block.kind_count[c] < KIND_CYCLES) return bit_at(k) ? 0.5 : 0.5 * SHORT_RATIO;
    return r.block.kind_first[c];
  }
  double second_half(int k) const {
    const int c = kind(k);
    if (c < 0 || r.block.kind_count[c] < KIND_CYCLES) return bit_at(k) ? 0.5 : 0.5 * SHORT_RATIO;
    return r.block.kind_mean[c] - r.block.kind_first[c];
  }
};

// Whether the cycle of bit `k` of a stretch heard as many cycles as its bits,
// far from its like in length, is made up for by a cycle beside it (in the
// stretch or read clearly beside it): together within PAIR_MARGIN of cycles
// of their bits, one crossing between them moved, and not one long cycle
// split by a click.
bool made_up(const Told& t, int k) {
  const Reader& r = t.r;
  const int kept = static_cast<int>(r.halves.size());
  auto cycle = [&](int bit, Cycle& c) {
    if (bit < 0 || bit >= t.total || 2 * bit + 1 >= kept) return false;
    const double first = r.halves[static_cast<size_t>(2 * bit)].length / r.block.period;
    const double second = r.halves[static_cast<size_t>(2 * bit + 1)].length / r.block.period;
    c = {first, second, t.bit_at(bit) == 1, true};
    return true;
  };
  Cycle p;
  if (!cycle(k, p)) return false;
  for (int n : {k - 1, k + 1}) {
    Cycle q;
    if (!cycle(n, q)) continue;
    const Cycle& a = n < k ? q : p;
    const Cycle& b = n < k ? p : q;
    const bool split = !a.one && !b.one && one_long(a.first, a.second, b.first, b.second);
    if (displaced(a.length(), a.one, b.length(), b.one) && !split) return true;
  }
  return false;
}

// Whether the `heard` cycles of a stretch are as long as its bits, all long
// (`ones`) or all short, within COUNT_MARGIN.
bool one_bit_long(const Told& t, int heard, bool& ones) {
  double length = 0;
  for (int k = 0; k < 2 * heard; ++k) length += t.halves[k];
  ones = std::fabs(length - t.bits) <= COUNT_MARGIN;
  return ones || std::fabs(length - t.bits * SHORT_RATIO) <= COUNT_MARGIN;
}

// The `bits` of a stretch, as many cycles heard, all long or all short: told
// when the stretch is within COUNT_MARGIN of their length and each cycle is
// within COUNT_MARGIN of its bit's length and near its kind in length, or
// made up for by a cycle beside it (see made_up).
bool same_told(Told& t, int heard) {
  bool ones = false;
  if (!one_bit_long(t, heard, ones)) return false;
  for (int c = 0; c < t.bits; ++c) t.told[c] = ones ? 1u : 0u;
  const double nominal = ones ? 1 : SHORT_RATIO;
  for (int c = 0; c < heard; ++c) {
    const double x = t.halves[2 * c];
    const double y = t.halves[2 * c + 1];
    const int kind = t.kind(t.first + c);
    if (std::fabs(x + y - nominal) > COUNT_MARGIN ||
        (kind >= 0 && !near_kind(t.r.block, kind, x + y, t.r.block.kind_first[kind]) &&
         !made_up(t, t.first + c)))
      return false;
  }
  return true;
}

// Two cycles heard as two bits, the crossing between them moved (a click or
// a dip's edge): told when exactly one pair of bits has the pair's length
// within COUNT_MARGIN, the first cycle's first half and the second one's
// second half each within HALF_FLOOR of the halves of their kinds, and the
// two halves beside the moved crossing together within HALF_FLOOR of theirs.
bool pair_told(Told& t) {
  const double* x = t.halves;
  int found = 0;
  unsigned pair[2] = {};
  for (unsigned bits = 0; bits < 4; ++bits) {
    t.told[0] = bits >> 1;
    t.told[1] = bits & 1u;
    const double nominal = (t.told[0] ? 1 : SHORT_RATIO) + (t.told[1] ? 1 : SHORT_RATIO);
    const int a = t.first;
    const bool fit = std::fabs(x[0] + x[1] + x[2] + x[3] - nominal) <= COUNT_MARGIN &&
                     std::fabs(x[0] - t.first_half(a)) <= HALF_FLOOR &&
                     std::fabs(x[3] - t.second_half(a + 1)) <= HALF_FLOOR &&
                     std::fabs(x[1] + x[2] - t.second_half(a) - t.first_half(a + 1)) <= HALF_FLOOR;
    if (fit) {
      ++found;
      pair[0] = t.told[0];
      pair[1] = t.told[1];
    }
  }
  t.told[0] = pair[0];
  t.told[1] = pair[1];
  return found == 1;
}

// The `bits` of a stretch heard as one cycle fewer, all long or all short:
// told when every half is within COUNT_MARGIN of a whole number of the bit's
// halves and the stretch within COUNT_MARGIN of the bits' length (two short
// cycles a codec merged into one of halves 0.70 and 0.30 of a long one).
bool merged_told(Told& t, int heard) {
  bool ones = false;
  if (!one_bit_long(t, heard, ones)) return false;
  const double unit = ones ? 0.5 : 0.5 * SHORT_RATIO;
  for (int k = 0; k < 2 * heard; ++k) {
    const double n = std::round(t.halves[k] / unit);
    if (n < 1 || std::fabs(t.halves[k] - n * unit) > COUNT_MARGIN) return false;
  }
  for (int c = 0; c < t.bits; ++c) t.told[c] = ones ? 1u : 0u;
  return true;
}

// The `bits` of a stretch heard as one cycle more, all long or all short:
// told when one of its halves is a piece shorter than any half of a bit (a
// click's crossing pair, left where bridging it fitted no bit) and the
// stretch is within COUNT_MARGIN of the bits' length: a click takes no time
// from the signal.
bool split_told(Told& t, int heard) {
  bool ones = false;
  if (!one_bit_long(t, heard, ones)) return false;
  bool piece = false;
  for (int k = 0; k < 2 * heard; ++k) piece = piece || t.halves[k] < CLICK_SHARE;
  if (!piece) return false;
  for (int c = 0; c < t.bits; ++c) t.told[c] = ones ? 1u : 0u;
  return true;
}

// Whether the stretch between the bits read clearly from the block's start
// (up to its first doubt not told where it lies) and those read clearly from
// its end (`back`, of `read_backward`) holds the bits the count leaves it,
// and which: COUNT_BITS at most. Then writes the block's bits from that doubt
// on into its bytes. The count rules out a cycle gained or lost in the stretch; what the
// cycles there must show depends on how many were heard:
// - as many as the bits, all of one bit: the stretch within COUNT_MARGIN of
//   their length, and each cycle within COUNT_MARGIN of its bit's length and
//   near the cycles of its kind in length (what was in doubt was a crossing
//   inside it, or a click splitting it with the one before): a cycle
//   stretched or squeezed in time, which no count shows, stays in doubt;
// - two, of any bits: one crossing between them moved (see pair_told);
// - one fewer than the bits, all of one bit: halves a codec merged, each
//   within COUNT_MARGIN of a whole number of the bit's halves, and all
//   together within COUNT_MARGIN of the bits' length;
// - one more than the bits, all of one bit: a click's piece among them (see
//   split_told).
// A weak cycle there stays in doubt: noise may have made its crossings.
bool count_tells_bits(Reader& r, const std::vector<uint8_t>& back) {
  HeardBlock& h = *r.heard;
  const Block& b = r.block;
  const int first = first_untold(r);
  const int total = BITS_PER_BYTE * b.expected;
  const int bits = total - first - r.back_bits;
  const int from_half = 2 * first;
  const int heard = (r.back_half - from_half) / 2;
  // (The reading from the end must have read the last cycle, whose closing
  // half bends as the signal stops, and the stretch hold whole cycles.)
  if (first < 0 || bits < 1 || bits > COUNT_BITS || heard < 1 || heard < bits - 1 ||
      heard > bits + 1 || r.back_bits < 1 || (r.back_half - from_half) % 2 != 0)
    return false;
  // The crossing where the reading from the end stopped bounds the stretch:
  // it must not lie where the signal sat at the middle level.
  if (r.halves[static_cast<size_t>(r.back_half) - 1].slow()) return false;
  // No other doubt lies beyond the stretch, and none is of a weak cycle.
  const int last_byte = (first + bits - 1) / BITS_PER_BYTE;
  for (const Doubt& d : h.doubts)
    if (d.from > last_byte || d.weak > 0) return false;
  Told t = {r, back, first, bits, total};
  for (int k = 0; k < 2 * heard; ++k)
    t.halves[k] = r.halves[static_cast<size_t>(from_half + k)].length / b.period;
  const bool told = heard == bits  ? same_told(t, heard) || (heard == 2 && pair_told(t))
                    : heard < bits ? merged_told(t, heard)
                                   : split_told(t, heard);
  if (!told) return false;
  for (int byte = first / BITS_PER_BYTE; byte < b.expected; ++byte) {
    unsigned value = 0;
    for (int bit = 0; bit < BITS_PER_BYTE; ++bit)
      value |= t.bit_at(BITS_PER_BYTE * byte + bit) << bit;
    h.bytes[byte] = static_cast<uint8_t>(value);
  }
  return true;
}

// Bit `k` of the block as read from its start.
unsigned forward_bit(const Reader& r, int k) {
  return (r.heard->bytes[k / BITS_PER_BYTE] >> (k % BITS_PER_BYTE)) & 1u;
}

// The first and the second half of a cycle of bit `one` between bits `before`
// and `after` as the cycles of that kind were heard in the block (as nominal
// until enough were, or where `before` or `after` is -1: no bit).
void kind_halves(const Block& b, int before, unsigned one, int after, double& first,
                 double& second) {
  const int c = static_cast<int>(4 * before + 2 * one) + after;
  if (before < 0 || after < 0 || b.kind_count[c] < KIND_CYCLES) {
    first = second = one ? 0.5 : 0.5 * SHORT_RATIO;
    return;
  }
  first = b.kind_first[c];
  second = b.kind_mean[c] - b.kind_first[c];
}

// Whether the two cycles of bits `a` and `a + 1`, the long cycle then
// `period` samples, hold the bits the reading from the start gave them,
// whatever crossing between them moved: exactly one pair of bits fits their
// length (within PAIR_MARGIN), their outer halves and the two halves beside
// the crossing between them (each within HALF_FLOOR of their kinds'), and it
// is the one read; and no reading with a cycle more or fewer can be: no half
// is MERGED_HALF or more (the three halves a lost crossing pair merges), the
// outer ones are no click's pieces (CLICK_SHARE), and two short cycles could
// not be one long one split by a click. (Three cycles, their two crossings
// between them free, would fit a stretch in time that turned a short cycle
// into a long one.)
bool pair_in_place(const Reader& r, int a, double period) {
  const Block& b = r.block;
  const int total = BITS_PER_BYTE * b.expected;
  // (Not the last cycle: its closing half bends as the signal stops.)
  if (a < 0 || a + 2 >= total || 2 * a + 4 > static_cast<int>(r.halves.size())) return false;
  double x[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = r.halves[static_cast<size_t>(2 * a + k)].length / period;
    if (x[k] >= MERGED_HALF || ((k == 0 || k == 3) && x[k] < CLICK_SHARE)) return false;
  }
  const unsigned p_read = forward_bit(r, a);
  const unsigned q_read = forward_bit(r, a + 1);
  if (!p_read && !q_read && one_long(x[0], x[1], x[2], x[3])) return false;
  const int before = a > 0 ? static_cast<int>(forward_bit(r, a - 1)) : -1;
  const int after = static_cast<int>(forward_bit(r, a + 2));
  const double sum = x[0] + x[1] + x[2] + x[3];
  int found = 0;
  bool same = false;
  for (unsigned p = 0; p < 2; ++p) {
    for (unsigned q = 0; q < 2; ++q) {
      double f1, s1, f2, s2;
      kind_halves(b, before, p, static_cast<int>(q), f1, s1);
      kind_halves(b, static_cast<int>(p), q, after, f2, s2);
      const double nominal = (p ? 1 : SHORT_RATIO) + (q ? 1 : SHORT_RATIO);
      if (std::fabs(sum - nominal) <= PAIR_MARGIN && std::fabs(x[0] - f1) <= HALF_FLOOR &&
          std::fabs(x[3] - s2) <= HALF_FLOOR && std::fabs(x[1] + x[2] - s1 - f2) <= HALF_FLOOR) {
        ++found;
        same = p == p_read && q == q_read;
      }
    }
  }
  return found == 1 && same;
}

// Whether the bit of cycle `k` is told where it lies: by the pair it makes
// with the cycle before or after it (see pair_in_place).
bool told_in_place(const Reader& r, int k, double period) {
  return pair_in_place(r, k - 1, period) || pair_in_place(r, k, period);
}

// Whether a cycle in doubt of the block gained or lost a bit for sure: it is
// longer than any cycle of a bit, or shorter, and no cycle beside it makes up
// for it (see displaced). The count then came out right only because
// something else made up for it, which may be the block's end itself (a
// click just after the signal stops, taken for its last cycle). So too, for
// want of a look at them, where cycles in doubt were not kept (see Block).
bool slip_for_sure(const Reader& r) {
  const Block& b = r.block;
  const int kept = static_cast<int>(r.halves.size());
  auto length = [&](int bit, double period) {
    return (r.halves[static_cast<size_t>(2 * bit)].length +
            r.halves[static_cast<size_t>(2 * bit + 1)].length) /
           period;
  };
  for (int n = 0; n < b.doubt_cycles; ++n) {
    const int k = b.doubt_bit[n];
    const double period = b.doubt_period[n];
    if (2 * k + 1 >= kept) continue;
    const double x = length(k, period);
    if (x <= LONG_HIGH && x >= SHORT_LOW) continue;
    const bool one = x > THRESHOLD;
    bool made_up = false;
    for (int m : {k - 1, k + 1}) {
      if (m < 0 || 2 * m + 1 >= kept) continue;
      const double y = length(m, period);
      made_up = made_up || displaced(x, one, y, y > THRESHOLD);
    }
    if (!made_up) return true;
  }
  return !b.doubts_kept;
}

// The bit of the block's first cycle in doubt that is not told where it lies
// (see told_in_place), those before it all told; -1 for none.
int first_untold(const Reader& r) {
  const Block& b = r.block;
  if (!b.doubts_kept) return b.first_doubt_bit;
  int first = -1;
  for (int n = 0; n < b.doubt_cycles; ++n) {
    const int k = b.doubt_bit[n];
    if ((first < 0 || k < first) && !told_in_place(r, k, b.doubt_period[n])) first = k;
  }
  return first;
}

// Whether every cycle in doubt of the block was one out of tolerance or far
// from its like (none weak) whose bit the pair it makes with a cycle beside
// it tells where it lies (see told_in_place). With the count proven, the
// block's bits are then proven too.
bool all_told_in_place(const Reader& r) {
  const Block& b = r.block;
  if (!b.doubts_kept || b.doubt_cycles == 0) return false;
  for (const Doubt& d : r.heard->doubts)
    if (d.weak > 0) return false;
  for (int n = 0; n < b.doubt_cycles; ++n) {
    const int k = b.doubt_bit[n];
    const double period = b.doubt_period[n];
    if (!told_in_place(r, k, period)) return false;
  }
  return true;
}

// Ends a block whose forward reading broke off, its signal having stopped
// after half `last`: reads it backward from there and keeps, of each byte, the
// reading that was clear (the forward one up to its first doubt).
void end_both_ways(Reader& r, int last, double at) {
  HeardBlock& h = *r.heard;
  Block& b = r.block;
  std::vector<uint8_t>& back = r.back;
  const int from = read_backward(r, last, back);
  if (count_tells_bits(r, back)) {
    h.doubts.clear();
    h.size = b.expected;
    h.back_from = from;
    h.ends_agree = true;
    h.end_at = at;
    end_block(r, BlockEnd::both_ends, at);
    return;
  }
  // Where it broke off is in doubt, unless a doubt before already is.
  if (h.doubts.empty() || h.doubts.back().to < b.broke_byte) {
    h.size = std::min(h.size, b.broke_byte);
    doubt(r, b.broke_at, true);
  }
  const int forward = h.doubts.front().from;
  bool agree = true;
  for (int k = from; k < std::min(forward, b.expected); ++k)
    agree = agree && h.bytes[k] == back[static_cast<size_t>(k)];
  for (int k = std::max(from, std::min(forward, h.size)); k < b.expected; ++k)
    h.bytes[k] = back[static_cast<size_t>(k)];
  for (int k = h.size; k < std::min(from, b.expected); ++k) h.bytes[k] = 0;
  h.size = b.expected;
  h.back_from = from;
  h.ends_agree = agree;
  h.end_at = at;
  end_block(r, BlockEnd::both_ends, at);
}

// Whether the block's length is sure enough to place the bytes read from its
// end: a header block's own, or the one the waiting header gives.
bool length_sure(const Reader& r) {
  const bool waited = r.expect.length >= 0 && r.heard->leader_at <= r.expect.until;
  return r.block.expected >= 0 && r.block.kind_known &&
         (r.heard->kind == BlockKind::header || waited);
}

// The forward reading broke off at `at` (a cycle that fits nothing, a gap, or
// tone after the last byte): the block's half cycles are kept until its signal
// stops, when it can be read from both ends; without a known length it ends as
// `end` at once.
void break_off(Reader& r, BlockEnd end, double at) {
  Block& b = r.block;
  if (!length_sure(r)) {
    end_block(r, end, at);
    return;
  }
  b.resync = true;
  b.broke_byte = r.heard->size;
  b.broke_at = at;
  // Tone after the last byte: a bit or two gained, or a leader that follows
  // at once; else the rest of the block.
  const int kept = static_cast<int>(r.halves.size());
  b.keep_limit = end == BlockEnd::goes_on
                     ? kept + GOES_ON_HALVES
                     : kept + 2 * BITS_PER_BYTE * (b.expected - r.heard->size) + RESYNC_SLACK;
  b.last_half = static_cast<int>(r.halves.size()) - 2;
  b.strong_end = at;
  b.lone_tone = end == BlockEnd::goes_on && b.after <= 1;
}

// Ends a block whose forward reading broke off where its signal stopped:
// read from both ends from its last strong half, when that half closed a
// cycle, or the half after it, which the signal stopped in, is strong: the
// last cycle's closing half, stretched (the half open since the last
// crossing peaking at `open_peak`, when none was kept after it). Else the
// last strong half, a cycle's first half by its polarity, may as well be the
// tail the signal leaves as it stops (a tape's high-pass makes one, strong on
// a peaky tape) as the first half of a last cycle whose closing half is lost:
// where the block ends is not known to a half, and it is not read backward.
// (So too when all that came after its last byte was one half of tone.)
void end_resync(Reader& r, float open_peak = 0) {
  Block& b = r.block;
  const int kept = static_cast<int>(r.halves.size());
  const float closing =
      b.last_half + 1 < kept ? r.halves[static_cast<size_t>(b.last_half) + 1].peak() : open_peak;
  if (b.lone_tone || (b.last_half % 2 == 0 && closing < CLOSING_SHARE * b.level)) {
    end_block(r, all_in(r) ? BlockEnd::goes_on : BlockEnd::lost, r.heard->end_at);
    return;
  }
  r.halves.resize(static_cast<size_t>(std::max(0, b.last_half + 1)));
  end_both_ways(r, b.last_half, b.strong_end);
}

// A half cycle after the forward reading broke off, already kept: ends the
// block where the signal stopped, or when far more halves came than its bits.
void resync_half(Reader& r, double half, float peak, double at) {
  Block& b = r.block;
  const int count = static_cast<int>(r.halves.size());
  const double limit = DROPOUT_CYCLES * b.period;
  const bool strong = peak >= CLOSING_SHARE * b.level;
  if (count > b.keep_limit) {
    end_block(r, BlockEnd::goes_on, at);
    return;
  }
  if (strong && half <= limit) {
    b.last_half = count - 1;
    b.strong_end = at + half;
    b.lone_tone = false;
    return;
  }
  if ((strong && half > limit) || at + half - b.strong_end > limit) end_resync(r);
}

// A half cycle of a block, heard from `at` to `end`, closed by a crossing that
// settled in `settle` samples, the half having faded `fade` samples before it.
void block_half(Reader& r, double half, float peak, double settle, double fade, double at,
                double end) {
  Block& b = r.block;
  const bool slow_half = flat(b, settle, fade);
  r.halves.push_back({static_cast<float>(half), slow_half ? -peak : peak});
  if (b.resync) {
    resync_half(r, half, peak, at);
    return;
  }
  const bool gap = half > GAP_HALF * b.period;
  if (b.phase == Phase::after) {
    // What follows the last cycle: silence, or a tone that goes on. A half
    // too short for a bit's is taken with the next, and weak halves within a
    // long cycle of the end do not yet tell: noise or a click may split the
    // half of a cycle left over into pieces.
    const double u = (b.after_piece + half) * b.inverse;
    const float top = std::max(b.after_peak, peak);
    const bool strong = top >= TONE_SHARE * b.level;
    b.after_time += half;
    const bool whole = gap || u >= TONE_LOW;  // the pieces so far make a half with this one
    if (whole) {
      b.after_piece = 0;
      b.after_peak = 0;
    }
    const bool after_tone = tone_after(b);
    if (strong && whole && ((!gap && u <= TONE_HIGH) || after_tone)) {
      // A half of tone, or a strong half after one: the last cycle of the
      // signal was still to come (its closing half may fade into the silence).
      const bool slipped = misfit(*r.heard) && !fill_aligns(r);
      if (++b.after >= (slipped || after_tone ? 1 : AFTER_HALVES)) {
        break_off(r, BlockEnd::goes_on, r.heard->end_at);
        // This half is tone: the block's signal goes on to its end at least.
        if (b.resync) {
          b.last_half = static_cast<int>(r.halves.size()) - 1;
          b.strong_end = end;
        }
      }
      return;
    }
    if (gap) {
      end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
      return;
    }
    if (u < TONE_LOW) {
      b.after_piece += half;
      b.after_peak = top;
      return;
    }
    if (strong || b.after_time > b.period)
      end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
    return;
  }
  if (gap && b.phase == Phase::bits && !all_in(r) && length_sure(r)) {
    // A dropout, or the signal stopped with bits missing: the block is read
    // from its end once the signal has stopped.
    break_off(r, BlockEnd::lost, at);
    resync_half(r, half, peak, at);
    return;
  }
  if (gap) {
    // The signal stopped: the block ends with the cycle begun, if any.
    if (b.have_half) {
      if (take_last_cycle(r, peak, half - fade))
        end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
    } else {
      end_block(r, all_in(r) ? BlockEnd::complete : BlockEnd::lost, at);
    }
    return;
  }
  if (!b.have_half) {
    b.have_half = true;
    b.half = half;
    b.half_at = at;
    b.half_peak = peak;
    b.half_slow = slow_half;
    const bool last =
        b.expected >= 0 && r.heard->size == b.expected - 1 && b.bit == BITS_PER_BYTE - 1;
    if (last) b.phase = Phase::closing;
    return;
  }
  const double first = b.half * b.inverse;
  const double second = half * b.inverse;
  if (b.phase == Phase::closing) {
    // The half that closes the last cycle, stretched past its bit's window as
    // the signal stops: the cycle is measured from its first half.
    const bool one = 2 * first > THRESHOLD;
    const double nominal = one ? 0.5 : 0.5 * SHORT_RATIO;
    if (second > nominal && !fits((b.half + half) * b.inverse, first, second, one)) {
      if (take_last_cycle(r, peak, half - fade)) b.phase = Phase::after;
      return;
    }
  }
  // The last cycle closed in time: the signal may stop before the crossing.
  const bool faded_fits = b.phase != Phase::closing ||
                          long_enough(b, (b.half + half) * b.inverse > THRESHOLD, half - fade);
  b.have_half = false;
  b.previous_first = b.half;
  b.previous_second = half;
  // (The crossing after the last cycle may settle slowly: the signal stops.)
  const bool slow = b.half_slow || !faded_fits || (b.phase == Phase::bits && slow_half);
  // (The last cycle's halves bend as the signal stops: only its window judges it.)
  if (!take_cycle(r, b.half + half, first, second, b.half_peak, peak, slow, b.half_at,
                  b.phase == Phase::closing))
    return;
  if (b.expected >= 0 && r.heard->size >= b.expected) {
    r.heard->end_at = end;
    b.phase = Phase::after;
  } else if (r.heard->size >= MAX_BLOCK) {
    end_block(r, BlockEnd::goes_on, end);
  }
}

// Hunting: counts full cycles of a steady tone near the long cycle's length,
// each half of which is a half of it (give or take HALF_SKEW of it).
void hunt_half(Reader& r, double half, float peak, double at) {
  Hunt& h = r.hunt;
  const double cycle = h.previous + half;
  const double u = cycle / (2 * r.nominal_half);
  const double skew = std::fabs(2 * half / cycle - 1);
  const bool tone = h.previous > 0 && u > 1 / SPEED_WINDOW && u < SPEED_WINDOW && skew <= HALF_SKEW;
  if (tone && h.score > 0 && std::fabs(cycle - 2 * h.mean) <= RUN_SPREAD * 2 * h.mean) {
    ++h.score;
    h.mean += (cycle / 2 - h.mean) / 16;
    h.level += (peak - h.level) / 16;
  } else if (tone && h.score == 0) {
    h.score = 1;
    h.mean = cycle / 2;
    h.start = at - h.previous;
    h.level = peak;
  } else {
    h.score = std::max(0, h.score - RUN_PENALTY);
  }
  h.previous = half;
  if (half > QUIET_HALF * r.nominal_half) {
    r.silence = true;
  } else if (h.score == 0 && at >= r.quiet_from) {
    // Outside any tone: the noise of the quiet.
    r.quiet_peak[r.quiet_next] = peak;
    r.quiet_at[r.quiet_next] = at;
    r.quiet_next = (r.quiet_next + 1) % QUIET_RING;
    r.quiet = std::min(r.quiet + 1, QUIET_RING);
  }
  if (h.score >= LOCK_HALVES) {
    r.state = ReaderState::leader;
    r.leader = Leader{};
    r.leader.period = 2 * h.mean;
    r.leader.inverse = 1 / r.leader.period;
    r.leader.level = h.level;
    r.leader.previous = half;
    // The tone began about one half cycle before the first crossing heard.
    r.leader.at = std::max(0.0, h.start - h.mean);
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
    if (u > SHORT_LOW && u < THRESHOLD && length > SHORT_HIGH && length < THRESHOLD) {
      // The shorter half of a lopsided long cycle, then a short half: the
      // closing cycle may begin with this one.
      l.have_short = true;
      l.short_half = half;
      l.short_peak = peak;
      return;
    }
    if (u < THRESHOLD && length < THRESHOLD) {
      const bool fit = fits(length, l.short_half * l.inverse, half * l.inverse, false);
      const bool weak = std::max(l.short_peak, peak) < WEAK_SHARE * l.level;
      start_block(r, at + half);
      if (!fit || weak) {
        doubt(r, at, !fit);
        r.block.doubts_kept = false;
      }
      return;
    }
  }
  if (u >= THRESHOLD && u <= LONG_HIGH) {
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
  if (u > SHORT_LOW && u < THRESHOLD) {
    l.have_short = true;
    l.short_half = half;
    l.short_peak = peak;
    return;
  }
  if (++l.bad > LOST_AFTER || u > 2 * GAP_HALF) hunt_again(r);
}

// Whether halves `first` and `second` (samples) make a cycle that fits its bit.
bool cycle_fits(const Block& b, double first, double second) {
  const double ratio = (first + second) * b.inverse;
  return fits(ratio, first * b.inverse, second * b.inverse, ratio > THRESHOLD);
}

// Hears a half cycle in the reader's state.
void dispatch(Reader& r, const HeldHalf& h) {
  r.last_falling = h.falling;
  switch (r.state) {
    case ReaderState::hunt:
      hunt_half(r, h.half, h.peak, h.at);
      break;
    case ReaderState::leader:
      leader_half(r, h.half, h.peak, h.at);
      break;
    case ReaderState::block:
      block_half(r, h.half, h.peak, h.settle, h.fade, h.at, h.end);
      break;
  }
}

// Hears the halves held back, in order.
void release(Reader& r) {
  const int count = r.holding;
  r.holding = 0;
  for (int k = 0; k < count; ++k) dispatch(r, r.held[k]);
}

// Whether the half held back, the piece after it and `h` are one half split
// by a click: in a leader where they are no longer than a long half; in a
// block where the cycles they make apart do not fit their bits and the one
// they close together does (or, where they begin a cycle, where the three
// could be a half of a bit).
bool bridges(const Reader& r, const HeldHalf& h) {
  const double bridged = r.held[0].half + r.held[1].half + h.half;
  if (r.state == ReaderState::leader) return 2 * bridged * r.leader.inverse <= LONG_HIGH;
  const Block& b = r.block;
  const bool apart =
      b.have_half ? cycle_fits(b, b.half, r.held[0].half) && cycle_fits(b, r.held[1].half, h.half)
                  : cycle_fits(b, r.held[0].half, r.held[1].half);
  if (apart) return false;
  return b.have_half ? cycle_fits(b, b.half, bridged)
                     : bridged >= SHORT_HALF_LOW * b.period && bridged <= LONG_HALF_HIGH * b.period;
}

// A half cycle of a leader or a block, held back until the next one: a piece
// shorter than any half of a bit (CLICK_SHARE) between two halves may be a
// click's pair of crossings, bridged where `bridges` says.
void hear_piece(Reader& r, const HeldHalf& h) {
  const double period = r.state == ReaderState::leader ? r.leader.period : r.block.period;
  if (r.holding == 2 && bridges(r, h)) {
    HeldHalf& m = r.held[0];
    m.half += r.held[1].half + h.half;
    m.peak = std::max(m.peak, h.peak);
    m.settle = h.settle;
    m.fade = h.fade;
    m.end = h.end;
    r.holding = 1;
    return;
  }
  if (r.holding == 1 && h.half < CLICK_SHARE * period) {
    r.held[1] = h;
    r.holding = 2;
    return;
  }
  release(r);
  if (r.state == ReaderState::hunt) {
    dispatch(r, h);
    return;
  }
  r.held[0] = h;
  r.holding = 1;
}

// Whether a half open for `open` samples is a gap that leaves bits of a block
// of known length missing: a dropout, or a bit lost before the signal stopped.
// The block is then read from its end, as the crossing closing that gap would
// have it read.
bool gap_with_bits_missing(const Reader& r, double open) {
  const Block& b = r.block;
  return r.state == ReaderState::block && !b.resync && b.phase == Phase::bits && !all_in(r) &&
         length_sure(r) && open > GAP_HALF * b.period;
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
  for (int k = 0; k < count; ++k) {
    const double at = crossings[k].time;
    if (r.have_last && at > r.last_at) {
      const double half = at - r.last_at;
      const float peak = crossings[k].peak;
      const HeldHalf h = {
          half, r.last_at, at, peak, crossings[k].settle, crossings[k].fade, crossings[k].falling};
      if (r.state == ReaderState::hunt)
        dispatch(r, h);
      else
        hear_piece(r, h);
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
  if (r.state != ReaderState::block || !r.have_last || r.finished) return;
  // The half now open is longer than any a click could bridge: the halves
  // held back are heard as the crossing that closes it would have them heard.
  if (r.holding > 0 && settled - r.last_at > GAP_HALF * r.block.period) release(r);
  if (r.state != ReaderState::block || r.finished) return;
  if (gap_with_bits_missing(r, settled - r.last_at)) break_off(r, BlockEnd::lost, r.last_at);
  Block& b = r.block;
  if (b.resync) {
    // Once broken off, a half longer than a dropout ends the block, whatever
    // its peak, as resync_half would end it (the half itself kept or not).
    if (settled - r.last_at <= DROPOUT_CYCLES * b.period) return;
    if (static_cast<int>(r.halves.size()) + 1 > b.keep_limit)
      end_block(r, BlockEnd::goes_on, r.last_at);
    else
      end_resync(r, open_peak);
    r.have_last = false;
    return;
  }
  if (b.phase != Phase::after || settled - r.last_at <= GAP_HALF * b.period) return;
  // The half now open is a gap: block_half would end the block with it (or,
  // strong after a half of tone, take it for the closing half of a cycle
  // more), and the crossing that closes it opens no half of its own.
  if (tone_after(b) && open_peak >= TONE_SHARE * b.level) {
    break_off(r, BlockEnd::goes_on, r.heard->end_at);
    if (!b.resync) return;
    b.last_half = static_cast<int>(r.halves.size()) - 1;
    b.strong_end = settled;
    b.lone_tone = false;
    return;
  }
  end_block(r, stopped(r, BlockEnd::lost), r.heard->end_at);
  r.have_last = false;
}

bool reader_past(const Reader& r, double settled, double until) {
  if (r.state != ReaderState::hunt || r.finished) return false;
  if (r.hunt.score > 0 && r.hunt.start - r.hunt.mean <= until) return false;
  // A block's leader began at the latest a leader's length before where it
  // closed, and that closing is still to come.
  const double longest_leader = LEADER_CYCLES * 2 * r.nominal_half * SPEED_WINDOW;
  return settled - longest_leader > until;
}

void reader_finish(Reader& r, double now, float open_peak) {
  release(r);
  Block& b = r.block;
  if (r.have_last && gap_with_bits_missing(r, now - r.last_at))
    break_off(r, BlockEnd::lost, r.last_at);
  // Once broken off, a strong half open at the end, no longer than a half of
  // the signal (a longer one is a level the signal stopped at), that does not
  // close the cycle begun by the last half kept: the recording ended inside
  // the signal, a cycle or more after where the block would be read from.
  const int kept = static_cast<int>(r.halves.size());
  const bool closes_last = b.last_half % 2 == 0 && b.last_half + 1 == kept;
  const bool signal_on = b.resync && r.have_last && !closes_last &&
                         open_peak >= CLOSING_SHARE * b.level &&
                         now - r.last_at <= GAP_HALF * b.period;
  if (r.state == ReaderState::block && b.resync &&
      (signal_on || kept - 1 - b.last_half >= WEAK_AT_END)) {
    // The recording ends inside the signal or a weak stretch, so where the
    // block ends is not known: it is not read backward.
    end_block(r, BlockEnd::recording_ends, now);
  } else if (r.state == ReaderState::block && b.resync) {
    // The signal stops with the recording at the latest.
    end_resync(r, r.have_last ? open_peak : 0);
  } else if (r.state == ReaderState::block && b.phase == Phase::after) {
    // The half open at the end counts as a half of tone when strong, however
    // short, or, after a half of tone, when too short to tell: either may be
    // a half of a cycle more, cut by the end of the recording. Just after the
    // last cycle, a strong half that lasted as long as a half of tone does is
    // as good as two: the signal had not stopped, and the first half of a
    // cycle more may be all the recording kept of a bit gained.
    const double open = (now - r.last_at) * b.inverse;
    const bool strong = open_peak >= TONE_SHARE * b.level;
    const bool tone = strong || (b.after >= 1 && open < TONE_LOW);
    const bool cut_cycle = b.after == 0 && strong && open >= TONE_LOW;
    // Ended a sliver after the last cycle, the recording heard no silence
    // after it: the count of a block with a cycle in doubt proves nothing.
    b.end_unheard = b.after == 0;
    const BlockEnd end =
        cut_cycle || b.after + (tone ? 1 : 0) >= (misfit(*r.heard) ? 1 : AFTER_HALVES)
            ? BlockEnd::goes_on
            : stopped(r, BlockEnd::recording_ends);
    end_block(r, end, r.heard->end_at);
  } else if (r.state == ReaderState::block && b.have_half && r.have_last) {
    // The last cycle may end with the recording: its first half tells its bit,
    // and the half open at the end must have lasted as that bit's half would.
    const bool one = 2 * b.half * b.inverse > THRESHOLD;
    const double needed = OPEN_SHARE * b.period * (one ? 0.5 : 0.5 * SHORT_RATIO);
    if (now - r.last_at >= needed) {
      if (take_last_cycle(r, open_peak, -1))
        end_block(r, stopped(r, BlockEnd::recording_ends), r.heard->end_at);
    } else {
      end_block(r, BlockEnd::recording_ends, now);
    }
  } else if (r.state == ReaderState::block) {
    end_block(r, all_in(r) ? BlockEnd::complete : BlockEnd::recording_ends, now);
  } else if (r.state == ReaderState::leader && r.expect.length >= 0 &&
             r.leader.at <= r.expect.until) {
    start_block(r, now);
    end_block(r, BlockEnd::recording_ends, now);
  }
  if (r.state != ReaderState::hunt) hunt_again(r);
}

}  // namespace tapetone::decode
