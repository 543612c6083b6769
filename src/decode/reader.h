// The reader: hears half cycles between crossings, finds a leader, takes the
// speed from it, and reads the bit cycles after it into bytes and blocks.
#pragma once

#include <memory>

#include "decode/assembly.h"
#include "decode/block.h"
#include "decode/ear.h"

namespace tapetone::decode {

enum class ReaderState { hunt, leader, block };

struct Reader {
  double nominal_half = 0;  // samples in half a long cycle at nominal speed
  ReaderState state = ReaderState::hunt;
  bool have_last = false;  // a crossing was heard
  double last_at = 0;      // when

  // Hunting: a run of similar half cycles of about the long cycle's length.
  double run_mean = 0;
  double run_start = 0;
  int run_score = 0;

  // In a leader and a block: the long cycle's length, tracked through drift.
  double period = 0;
  double inverse = 0;  // 1 / period, as of the cycle before
  double leader_at = 0;
  int bad = 0;  // half cycles or cycles in a row that fit nothing
  bool pending_short = false;
  double pending_half = 0;

  // In a block: the first half of the current cycle, the bits of the current byte.
  bool have_half = false;
  double half = 0;
  double half_at = 0;
  double second_half = 0;  // the second half of the previous cycle
  double previous = 0;     // the previous cycle's length
  int bit = 0;
  unsigned value = 0;
  bool value_doubtful = false;
  bool head_doubtful[HEADER_NAME_AT] = {};
  bool kind_known = false;
  int expected = -1;  // bytes the block holds, once known

  std::unique_ptr<HeardBlock> block = std::make_unique<HeardBlock>();
};

// Sets the reader up for a recording at `rate` samples per second.
void reader_start(Reader& reader, int rate);

// Hears `count` crossings in order; finished blocks go to `assembly`.
void reader_hear(Reader& reader, const Crossing* crossings, int count, Assembly& assembly);

// The recording ends at `now` (in samples): ends the block being read, if any.
void reader_finish(Reader& reader, double now, Assembly& assembly);

}  // namespace tapetone::decode
