// What the reader hears of one block, and what the programs are made of.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signal/tape_format.h"

namespace tapetone::decode {

// The largest block: the data block of the longest payload.
constexpr int MAX_BLOCK = COUNT_BYTES + 65535;
// Cycles out of tolerance whose times a block keeps; the rest are counted.
constexpr int DOUBT_TIMES = 3;

enum class BlockKind { header, data };
enum class BlockEnd { complete, lost, recording_ends };

// A block as heard. Times are in samples of the recording.
struct HeardBlock {
  BlockKind kind = BlockKind::data;
  BlockEnd end = BlockEnd::complete;
  double leader_at = 0;  // where its leader was first heard
  double end_at = 0;     // where the signal was lost or the recording ended
  double period = 0;     // the long cycle's length in the leader
  int size = 0;          // bytes heard
  int doubtful = 0;      // cycles out of tolerance
  double doubt_at[DOUBT_TIMES] = {};
  uint8_t bytes[MAX_BLOCK];
};

// A program: a header block and its data block, either of which may be missing.
struct Program {
  double offset = 0;  // seconds from the start of the recording to its first leader
  double speed = 1;   // tape speed relative to nominal, from that leader
  uint8_t name[NAME_SIZE] = {};
  int32_t start = 0;
  int32_t length = 0;
  bool ok = false;
  std::vector<std::string> problems;
  std::vector<uint8_t> image;  // 258 + length bytes, unheard bytes zero
};

// Builds the program of a header block and the data block after it; either may
// be null (not both). `rate` turns sample times into seconds.
Program make_program(const HeardBlock* header, const HeardBlock* data, double rate);

// "HH:MM:SS.mmm" for a time in seconds.
std::string clock_text(double seconds, int decimals = 3);

}  // namespace tapetone::decode
