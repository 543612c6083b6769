// A program and its verdict: what the reader hears of a block, and how a header
// block and the data block after it make a program whose image says, byte for
// byte, what was proven and what is in doubt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/core/channel.h"
#include "signal/tape_format.h"

namespace tapetone::decode {

// The largest block: the data block of the longest payload.
constexpr int MAX_BLOCK = COUNT_BYTES + 65535;

enum class BlockKind { header, data };

// How a block ended. Only `complete` is evidence that the bytes were counted
// right: its last cycle was closed by a strong half, and after it came silence,
// the end of the recording or a gap.
enum class BlockEnd {
  complete,
  lost,            // the signal stopped or fitted nothing before the last byte
  recording_ends,  // the recording ended before the last byte
  goes_on,         // more bit cycles followed the last byte
  weak_end,        // the half that should close the last cycle was not heard
  both_ends,       // the forward reading broke off; read backward from where the signal stopped
};

// Bytes of a block in doubt, from `from` to `to` (one past the last), with the
// time of the first doubtful cycle and how many there were.
struct Doubt {
  int from = 0;
  int to = 0;
  double at = 0;
  int cycles = 0;  // out of tolerance
  int weak = 0;    // of a level well below the block's
};

// The weakest evidence of a block's cycles judged against their like (see
// near_like): the square of how far the farthest lay from it, in spreads of
// its kind (each spread at least its floor over MARGIN_SIGMAS; 0 where none
// was judged), where that cycle began (samples) and its bit of the block's
// (-1: none).
struct Weakest {
  double spreads2 = 0;
  double at = 0;
  int bit = -1;
};

// A block as heard. Times are in samples of the recording.
struct HeardBlock {
  BlockKind kind = BlockKind::data;
  BlockEnd end = BlockEnd::complete;
  double leader_at = 0;  // where its leader was first heard
  double start_at = 0;   // where its leader closed and its bits began
  double end_at = 0;     // where its last cycle ended, the signal was lost or the recording ended
  double period = 0;     // the long cycle's length in the leader
  int size = 0;          // whole bytes heard
  int expected = -1;     // bytes it was read for; -1: as many as the signal held
  std::vector<Doubt> doubts;  // in order, adjacent bytes merged
  // Read backward from its end as well: bytes from `back_from` to `expected`
  // were read clearly from the end (their bytes hold that reading); -1: not read so.
  int back_from = -1;
  // Where both readings overlap, whether they agree.
  bool ends_agree = true;
  // A block that ended where its signal did after a cycle out of tolerance:
  // whether the reading from its end agrees with this one after the last such
  // cycle (else the signal's end may have made up for a cycle more or less).
  bool count_proven = true;
  Weakest weakest;
  // What the channel did while it was read (filled in by the decoder as the
  // block is taken; nothing of the verdict depends on it).
  BlockChannel channel;
  uint8_t bytes[MAX_BLOCK];
};

// Where a block's leader began at the latest: where it was first heard, or a
// leader's length at its speed before the block's bits, when a disturbance in
// the leader had it heard again only later.
inline double leader_began(const HeardBlock& h) {
  return std::min(h.leader_at, h.start_at - LEADER_CYCLES * h.period);
}

// One problem of a program: what, where in the recording (seconds), and the
// bytes of the image it puts in doubt, from `from` to `to` (one past the last).
struct Problem {
  std::string what;
  double at = 0;
  int from = 0;
  int to = 0;
};

// A program: a header block and its data block, either of which may be missing.
struct Program {
  double offset = 0;  // seconds from the start of the recording to its first leader
  double speed = 1;   // tape speed relative to nominal, from that leader
  uint8_t name[NAME_SIZE] = {};
  int32_t start = 0;
  int32_t length = 0;
  bool ok = false;  // every byte proven: no problems
  std::vector<Problem> problems;
  // Where its blocks lie in the recording (seconds): where its first leader
  // began, where its header block ended (-1 without one) and where its last
  // block ended.
  double began = 0;
  double header_end = -1;
  double end = 0;
  // A damaged program's part of the recording to play again (seconds), from
  // its first leader to the end of the last block with a byte in doubt: a
  // copy heard from there has its header, so that it merges with this one.
  // Both 0 for an ok program.
  double replay_from = 0;
  double replay_to = 0;
  // How far its weakest evidence lay from the line between ok and damaged:
  // the room its least sure cycle left, in spreads of its kind, before the
  // verdict would have put it in doubt (larger: more room; at most
  // MARGIN_SIGMAS, where no cycle could be judged against its like). For a
  // damaged program 0 or below. Where that cycle lay: seconds into the
  // recording, and its byte of the image (-1: none).
  double margin = 0;
  double margin_at = 0;
  int margin_byte = -1;
  // The header block's bytes, three zero bytes, the payload: every byte outside
  // the problems' ranges exactly as on the tape, those inside the best reading.
  std::vector<uint8_t> image;
  // What the channel did to it: speed, wow and flutter, level, noise,
  // polarity, and in stereo the delay between the channels and the track
  // that gave its bytes.
  ChannelFigures channel;
};

// Builds the program of a header block and the data block after it; either may
// be null (not both). `rate` turns sample times into seconds.
Program make_program(const HeardBlock* header, const HeardBlock* data, double rate);

// Sets a program's margin from the weakest evidence of its blocks (either may
// be null); `rate` turns sample times into seconds.
void set_margin(Program& program, const HeardBlock* header, const HeardBlock* data, double rate);

// Sets a program's part to play again from its verdict and its problems.
void set_replay(Program& program);

}  // namespace tapetone::decode
