// The reader's margins and counts, in one table, grouped by what they judge.
// Every length is a share of the long cycle, as the leader and the block after
// it have measured it; every level a share of the block's level (the mean peak
// of its half cycles). Each line says why the value is what it is; the rules
// that use them are in docs/decoder.md, which cites these names.
//
// Words used throughout the reader:
// - a cycle's *like*: the cycles of its like (see LIKE_CYCLES);
// - *in doubt*: a cycle whose bit the verdict cannot vouch for; its byte is named;
// - *out of tolerance* (a *misfit*): a cycle outside its bit's window, where a
//   bit may have been gained or lost;
// - *told* (where it lies): a cycle in doubt whose bit is proven all the same;
// - a *slip*: a bit gained or lost; a *piece*: a half too short for any bit's,
//   a click's pair of crossings;
// - *signal-strong*: a half peaking at SIGNAL_SHARE of the level or more, the
//   signal's and not a dropout's; *tone-strong*: at TONE_SHARE or more, as
//   strong as the block's own tone.
#pragma once

#include "signal/tape_format.h"

namespace tapetone::decode {

// --- Cycle and half windows -------------------------------------------------

// A short cycle's length relative to a long one's.
constexpr double SHORT_RATIO = static_cast<double>(SHORT_HALF) / LONG_HALF;
// Between the two: a cycle longer than this is a 1 bit.
constexpr double ONE_THRESHOLD = (1 + SHORT_RATIO) / 2;
// Cycles clearly heard (nominal 0.5 and 1); between and outside the windows a
// cycle is out of tolerance: wide enough for wow, noise and codecs.
constexpr double SHORT_LOW = 0.3;
constexpr double SHORT_HIGH = 0.65;
constexpr double LONG_LOW = 0.85;
constexpr double LONG_HIGH = 1.35;
// Each half must fit the cycle's bit (nominal 0.25 and 0.5): three halves
// merged when a weak crossing was lost belong to no bit. Ogg Vorbis at quality
// 3 leaves a short cycle's half as short as 0.079: a spike that gains a bit is
// left to the block's count.
constexpr double SHORT_HALF_LOW = 0.07;
constexpr double SHORT_HALF_HIGH = 0.40;
constexpr double LONG_HALF_LOW = 0.30;
constexpr double LONG_HALF_HIGH = 0.70;
// Cycles in a row out of tolerance before the signal counts as lost.
constexpr int LOST_AFTER = 16;
// A half longer than this: the signal has stopped (a gap).
constexpr double GAP_HALF = 1.3;
// A crossing after which the signal took longer than this to swing past the
// hysteresis sat at the middle level, where it can fall anywhere (edges at the
// promised limits settle within 0.18, a stretch of one long cycle in 0.31).
constexpr double SETTLE_LIMIT = 0.25;
// Or one that settled this slowly and whose half had faded below half its peak
// this long before it: a flat stretch that a short cycle's halves went into
// (each alone is common in codecs and noise; together they were not seen there).
constexpr double FLAT_SETTLE = 0.2;
constexpr double FLAT_FADE = 0.25;
// A half of a long cycle this long may be three halves of short cycles whose
// crossing pair was lost (a long half lopsided by a fifth is 0.6).
constexpr double MERGED_HALF = 0.6;
// At the end of the recording, the half closing the last cycle lasted at least
// this share of its bit's half.
constexpr double OPEN_SHARE = 0.5;

// --- Leader -------------------------------------------------------------------

// Speeds at which a leader is looked for: nominal, give or take a quarter.
constexpr double SPEED_WINDOW = 1.25;
// A run of full cycles is one tone while each is this close to the run's mean.
constexpr double RUN_SPREAD = 0.15;
// And while each half differs from half its cycle by this share at most:
// tapes make halves lopsided by up to a quarter, a click splits one far more.
constexpr double HALF_SKEW = 0.3;
// What a half that fits no tone costs a run: a click ends a short run, a lone
// one in a long run does not.
constexpr int RUN_PENALTY = 32;
// A leader is taken once this many of its halves were heard in a row.
constexpr int LOCK_HALVES = 2 * (LEADER_CYCLES / 12);
// Short cycles among a block's first sixteen that still make them the leader
// going on, after a click in it faked its closing cycle.
constexpr int LEADER_SHORTS = 2;
// How fast the long cycle's length and the level follow drift, per cycle.
constexpr double LEADER_FOLLOW = 1.0 / 32;
constexpr double BLOCK_FOLLOW = 1.0 / 16;
constexpr float LEVEL_FOLLOW = 1.0f / 64;

// --- Clicks -------------------------------------------------------------------

// The shortest half of a bit (a quarter of a long cycle) lopsided by a quarter
// at 15% over the block's speed: a shorter piece between two halves is a
// click's pair of crossings.
constexpr double CLICK_SHARE = 0.25 * 0.75 / 1.15;
// Where two short cycles far from their like could be one long cycle split by a
// click, the piece may be as long as the shortest half of a bit at the block's
// own speed: a band that smears a click widens its pair of crossings.
constexpr double SPLIT_PIECE = 0.25 * 0.75;

// --- Kinds: a cycle against its like -----------------------------------------

// A cycle that fits its window proves its bit when it lies near its like (the
// cycles of the same bit between cycles of the same bits: halves smear into
// each other alike wherever the same bits meet), once LIKE_CYCLES of its like
// were heard. Near: within MARGIN_SIGMAS of their spread from their mean, and
// at least MARGIN_FLOOR for its length and HALF_FLOOR for its first half
// (tapes jitter by 0.4 to 1.5%; a dip's edge or a click moves a crossing by a
// tenth of a long cycle).
constexpr double MARGIN_SIGMAS = 5;
constexpr double MARGIN_FLOOR = 0.10;
constexpr double HALF_FLOOR = 0.08;
constexpr int LIKE_CYCLES = 16;
// How fast a kind's mean and spread follow, per cycle, once LIKE_CYCLES were heard.
constexpr double LIKE_FOLLOW = 1.0 / 32;
// Two cycles together within this of cycles of their bits: one crossing
// between them moved, not a cycle more or fewer.
constexpr double PAIR_MARGIN = 0.08;
// A codec's crossings have long tails: a cycle far from its like may still lie
// much farther from any other reading of it. Where a short cycle far from its
// like could be one long cycle split by a click, the split is no reading when
// that long cycle (its length or its first half) would lie this many spreads
// from every like of long cycles (a click splits a long cycle whose halves are
// still its like's). And a long cycle with a half of MERGED_HALF or more is no
// three halves merged when its other half lies this many spreads from every
// like of short cycles' first halves. Spreads are at least MARGIN_FLOOR or
// HALF_FLOOR over MARGIN_SIGMAS.
constexpr double SPLIT_SPREADS = 6;
constexpr double MERGED_SPREADS = 6;

// --- Level and noise ----------------------------------------------------------

// A half peaking below this share of the level is weak: a dropout, even where
// it still leaves crossings.
constexpr float WEAK_SHARE = 0.15f;
// Where the quiet before the leader told the noise, a half is weak only below
// NOISE_MARGIN times the noise's peaks there (and FLOOR_SHARE at least): a dip
// far above the noise still leaves every crossing the signal's.
constexpr float NOISE_MARGIN = 4.0f;
constexpr float FLOOR_SHARE = 0.04f;
// Halves of the quiet before a leader that tell its noise, by the median of
// their peaks (which a click or the leader's first halves do not move).
constexpr int QUIET_HALVES = 9;
// And how many are kept to tell it by.
constexpr int QUIET_RING = 15;
// A half longer than this many half long cycles tells of a silence below the
// ear's floor.
constexpr double QUIET_HALF = 8;
// A half this strong is the signal's (signal-strong): what closes a block's
// last cycle before silence, and what keeps a block broken off alive.
constexpr float SIGNAL_SHARE = 0.2f;
// A half this strong after the last cycle is tone (tone-strong).
constexpr float TONE_SHARE = 0.5f;

// --- End of block -------------------------------------------------------------

// Long cycles after a block's end that still belong to its signal (the
// filter's tail), not to the quiet before the next leader.
constexpr double TAIL_CYCLES = 8;
// After the last cycle, this many halves of a bit's length (TONE_LOW to
// TONE_HIGH), tone-strong: the tone goes on, the bits were not counted right.
// One is not enough (a filter may stretch the last half into one of tone as
// the signal stops), but is after a cycle out of tolerance, unless a header's
// fill proves that no bit was gained.
constexpr int AFTER_HALVES = 2;
constexpr double TONE_LOW = 0.15;
constexpr double TONE_HIGH = 0.75;
// Half cycles kept after a block whose bits came out before its tone stopped:
// four bytes' worth, for bits gained; a leader that follows is longer.
constexpr int GOES_ON_HALVES = 64;

// --- Dropouts: breaking off and reading backward ----------------------------

// A stretch without signal-strong halves of at most this many long cycles
// inside a block is a dropout (36 ms at nominal speed; the gap before a data
// block's leader is 59): the block goes on, read backward from its end.
constexpr double DROPOUT_CYCLES = 50;
// When the recording ends this many halves or more after a broken-off block's
// last signal-strong one, it ends in a dropout, not after the block.
constexpr int WEAK_AT_END = 8;
// Halves kept beyond all the block's bits before a broken-off reading gives up
// waiting for the signal to stop: a leader that follows at once is still heard.
constexpr int BROKEN_OFF_SLACK = 256;
// Cycles in doubt a block keeps to be told where they lie.
constexpr int DOUBT_CYCLES = 32;

// --- The count's proof --------------------------------------------------------

// Bits between the readings from a block's two ends that the count and their
// length can tell, and how close the stretch and its cycles must come.
constexpr int COUNT_BITS = 4;
constexpr double COUNT_MARGIN = 0.12;
// The half closing the last cycle of a block whose count must prove that no
// cycle was gained or lost peaks at this share at least: a tape's band rings
// on after the signal stops, weaker.
constexpr float END_SHARE = 0.5f;
// A header block's fill read as FILL for this many bytes at least after its
// last doubt: no bit was gained or lost before them.
constexpr int FILL_PROOF = 4;

}  // namespace tapetone::decode
