// The reader: hears half cycles between crossings, finds a leader, takes the
// speed and the level from it, and reads the bit cycles after it into a block.
// Each half cycle must fit the bit its cycle is read as and come at the
// block's own level; a block is whole only when its last cycle is closed and
// the signal stops there.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "decode/core/cycles.h"
#include "decode/core/ear.h"
#include "decode/core/margins.h"
#include "decode/core/program.h"

namespace tapetone::decode {

enum class ReaderState { hunt, leader, block };

// Looking for a leader: a run of similar full cycles (each from a crossing to
// the next crossing the same way) near the long cycle's length. A tape's two
// halves of a cycle may differ by half a half; its full cycles hardly do.
struct Hunt {
  double mean = 0;      // the run's mean full cycle, halved
  double start = 0;     // where it began
  double previous = 0;  // the half cycle before, 0 for none
  float level = 0;      // its mean peak
  int score = 0;
};

// In a leader: the long cycle's length, from full cycles, and the level,
// followed until its closing short cycle.
struct Leader {
  double period = 0;
  double inverse = 0;   // 1 / period
  double at = 0;        // where the tone began
  double previous = 0;  // the half cycle before
  float level = 0;
  int bad = 0;              // half cycles in a row that fit nothing
  bool have_short = false;  // the first half of the closing cycle was heard
  double short_half = 0;
  float short_peak = 0;
  // How far its long cycles' halves lie from half the cycle, on the mean (a
  // share of the long cycle): the tape's lopsidedness, and its jitter.
  double skew = 0;
  // A block whose bits all came out waits for this leader, begun at once
  // after its last cycle, to be counted (count_next_leader): the halves heard
  // since that cycle, and of them the long halves of long cycles in a row from
  // the first on.
  bool counting = false;
  int seen = 0;
  int run = 0;
  // It closed and the waiting block ended: the next block begins at
  // `start_at` as the next half comes, once the decoder took the ended one
  // (its first cycle low when not `start_inverted`; `start_fit` and
  // `start_weak` what the closing cycle was).
  bool start_pending = false;
  double start_at = 0;
  bool start_inverted = false;
  bool start_fit = true;
  bool start_weak = false;
};

// Where a block is in its reading.
enum class Phase {
  bits,     // reading bit cycles
  closing,  // the last cycle's first half was heard: waiting for the half that closes it
  after,    // the last cycle was closed: listening whether the tone goes on
};

// The cycle being read: its first half until the half that closes it comes,
// and what the cycle before left.
struct CycleReading {
  bool have_half = false;  // the first half of the current cycle was heard
  double half = 0;
  double half_at = 0;
  float half_peak = 0;
  bool half_slow = false;     // its closing crossing settled slowly
  double previous_first = 0;  // the halves of the cycle before
  double previous_second = 0;
  bool last_one = true;      // the cycle before was a long one (the leader's are)
  bool second_weak = false;  // the second half of the cycle before was weak
  int bad = 0;               // cycles in a row that fit nothing
};

// The byte being read.
struct ByteReading {
  int bit = 0;
  unsigned value = 0;
  bool doubtful = false;  // a cycle of it was in doubt
  // The same of each byte before the name, for telling a header's lead-in.
  bool head_doubtful[HEADER_NAME_AT] = {};
};

// A cycle's like: the cycles of the same bit between cycles of the same bits
// (its context: four times the bit before, twice its own, the bit after; see
// context_of), as halves smear into each other alike wherever the same bits
// meet. Their lengths and first halves, as shares of the long cycle: the mean
// and the spread heard so far. And the cycle waiting to be judged against its
// like once the bit after it is known.
struct Likes {
  double mean[8] = {};
  double spread[8] = {};  // the mean square of the distance from the mean
  double first[8] = {};   // and of their first halves
  double first_spread[8] = {};
  int count[8] = {};
  // The cycle before, which fitted its window (`known` while it waits).
  Cycle pending;
  bool pending_faint = false;  // a half of it peaked below WEAK_SHARE of the level
  double pending_ratio = 0;
  Cycle before;  // the cycle before it, known when it too fitted its window
  bool before_faint = false;
  bool pending_before = false;  // the bit before it
  int pending_bit = 0;          // its bit of the block's
  double pending_at = 0;
};

// The block's last cycle, once read.
struct LastCycle {
  int half = -1;           // the kept half that ended it
  float closing_peak = 0;  // and its peak
  bool weak = false;       // the half that closed it was weak
  bool unheard = false;    // the recording ended with it: no silence after it heard
};

// What followed the block's last cycle so far.
struct AfterLast {
  int halves = 0;        // half cycles of tone
  double piece = 0;      // the pieces of a half, too short for a bit's so far
  float piece_peak = 0;  // and their peak
  double time = 0;       // samples heard
  double tone = 0;       // the first half of tone (shares of the long cycle and of the level)
  float tone_peak = 0;
};

// The one half of tone a header block left after its last cycle before
// silence, where it did (shares of the long cycle and of the level): this
// tape's tail as its signal stops (a high-pass's), which follows its data
// block's last cycle alike.
struct Tail {
  bool heard = false;
  double length = 0;
  float peak = 0;
};

// A block whose forward reading broke off: its halves are only kept until its
// signal stops, when it is read from both ends.
struct BrokenOff {
  bool off = false;        // the forward reading broke off
  int last_half = -1;      // the last signal-strong half kept
  double strong_end = 0;   // and where it ended
  int at_byte = 0;         // the byte being read when it broke off
  double at = 0;           // and when
  int keep_limit = 0;      // halves kept at most
  bool lone_tone = false;  // broken off for one half of tone after the last byte, and no more since
};

// The cycles in doubt out of tolerance or far from their like, DOUBT_CYCLES at
// most, kept to be told where they lie: their bits (of the block's) and the
// long cycle's length then; `kept` false once one was not kept so (more of
// them, or the leader's closing cycle).
struct KeptDoubts {
  int first_bit = -1;  // the bit of the first cycle in doubt
  int bit[DOUBT_CYCLES] = {};
  double period[DOUBT_CYCLES] = {};
  int cycles = 0;
  bool kept = true;
};

// Reading a block: its measures, followed through drift, and the state of
// each phase of its reading.
struct Block {
  double period = 0;  // the long cycle's length
  double inverse = 0;
  float level = 0;  // the mean peak of its half cycles
  float weak = 0;   // the share of the level below which a half cycle is weak
  // Before its like are known, a long cycle with a half this long is three
  // halves merged: MERGED_HALF, as lopsided as the leader's halves were.
  double merged_early = MERGED_HALF;
  bool quiet = false;  // the noise before its leader peaked far below its tone
  // How long after their crossing its long halves faded below half their peak
  // (shares of the long cycle, their mean so far), and how many were heard.
  double long_fade = 0;
  int long_fades = 0;
  Phase phase = Phase::bits;
  bool kind_known = false;  // header or data block, told by its first bytes
  int expected = -1;        // bytes the block holds, once known; -1 until the signal stops
  CycleReading reading;
  ByteReading byte;
  Likes likes;
  LastCycle last;
  AfterLast after;
  BrokenOff broken;
  KeptDoubts doubts;
};

// A half cycle of a block, kept until the block ends so that it can be read
// backward from its end: its length (samples), and its peak, negative when the
// crossing that closed it settled slowly.
struct KeptHalf {
  float length;
  float signed_peak;

  float peak() const { return std::fabs(signed_peak); }
  bool slow() const { return std::signbit(signed_peak); }
};

// What the decoder tells the reader of the header waiting for its data block.
struct Expectation {
  int length = -1;    // the payload length it gives, or -1
  double until = -1;  // the latest time (in samples) the data block's leader may begin
};

// A half cycle heard, from `at` to `end`, with what its closing crossing told.
struct HeldHalf {
  double half = 0;
  double at = 0;
  double end = 0;
  float peak = 0;
  float settle = 0;
  float fade = 0;
  bool falling = false;  // the crossing that ends it falls
};

struct Reader {
  double nominal_half = 0;  // samples in half a long cycle at nominal speed
  ReaderState state = ReaderState::hunt;
  bool have_last = false;  // a crossing was heard
  double last_at = 0;      // when
  // Whether the crossing that ends the half being heard falls (halves may be
  // held back a crossing, to bridge a click).
  bool last_falling = false;
  // The block being read (or the last one) began with a rising crossing: its
  // cycles come high half first, the signal's polarity turned over.
  bool inverted = false;
  Hunt hunt;
  // The last half cycles heard while no tone was (their peaks and where they
  // began): the noise in the quiet before a leader; `quiet` of them kept, the
  // next one at `quiet_next`. `silence`: a silence below the ear's floor came
  // since the last block began.
  float quiet_peak[QUIET_RING] = {};
  double quiet_at[QUIET_RING] = {};
  int quiet = 0;
  int quiet_next = 0;
  bool silence = false;
  double quiet_from = 0;  // halves before this are the last block's own tail
  // The last crossing of the latest tone the reader followed (a leader or a
  // block) before it went back to looking for one: the quiet before a leader
  // lies after it.
  double tone_end = 0;
  Tail tail;  // after the last header block
  Leader leader;
  Block block;
  Expectation expect;
  // In a leader or a block, the last half is held back, and a piece too short
  // for any half after it: a click's pair of crossings is bridged once the
  // next half comes.
  HeldHalf held[2];
  int holding = 0;
  // Halves that came after a block finished while the reader goes on
  // following what came after it (the next leader): heard once it was taken.
  HeldHalf late[2];
  int lates = 0;
  bool finished = false;              // `heard` holds a finished block, not yet taken
  std::unique_ptr<HeardBlock> heard;  // made by reader_start
  // The block's half cycles so far, cleared (not freed) per block and per recording.
  std::vector<KeptHalf> halves;
  std::vector<uint8_t> back;  // the block read backward
  int back_bits = 0;          // and how many of its last bits were read so
  int back_half = 0;          // the first kept half of the earliest cycle read so
};

// Sets the reader up for a recording at `rate` samples per second; a reader
// that heard a recording before keeps its room.
void reader_start(Reader& reader, int rate);

// Hears crossings in order until a block is finished; gives the number heard.
// A finished block is in `heard` with `finished` set: the caller takes it and
// clears `finished` before hearing the rest.
int reader_hear(Reader& reader, const Crossing* crossings, int count);

// No crossing can come before `settled` (in samples) any more: when the half
// cycle open since the last crossing can then only be the silence after a
// block's last cycle, finishes the block as that crossing would have, at once
// (`finished` tells). A live recording's program is so handed on as soon as
// its signal stops, not when the next signal begins. `open_peak` is the peak
// of that half so far.
void reader_idle(Reader& reader, double settled, float open_peak = 0);

// True when no block finished from now on can have begun its leader by
// `until` (in samples): no crossing comes before `settled`, none of a tone is
// being followed from before `until`, and a leader closing after `settled` is
// too long ago at the slowest speed heard.
bool reader_past(const Reader& reader, double settled, double until);

// True when the reader follows nothing that began by `until` (samples): no
// finished block waits, and no tone, leader or block it follows began by then.
bool reader_follows_nothing_by(const Reader& reader, double until);

// The long cycle's length (samples) of the leader or block being followed; 0
// while hunting.
double reader_period(const Reader& reader);

// Whether the block being read is known to be a header block.
bool reader_in_header(const Reader& reader);

// The recording ends at `now` (in samples), the half cycle open there peaking at
// `open_peak`: finishes the block being read, if any (`finished` tells).
void reader_finish(Reader& reader, double now, float open_peak);

}  // namespace tapetone::decode
