// The cassette format, described once for both directions: the levels and cycle
// lengths of the signal, the leader, the gap, and the layout of the header block
// and the data block. The encoder writes what this says; the decoder hears it.
#pragma once

#include <cstdint>

namespace tapetone {

// The signal: 8-bit unsigned samples at 44,100 per second, two levels only.
constexpr int32_t SAMPLE_RATE = 44100;
constexpr uint8_t LOW = 0;
constexpr uint8_t HIGH = 240;

// A bit is one square-wave cycle, low half first: a 1 bit a long cycle, a 0 bit
// a short one. A byte is eight cycles, least significant bit first.
constexpr uint8_t LONG_HALF = 16;  // samples per half of a long cycle (1378.125 Hz)
constexpr uint8_t SHORT_HALF = 8;  // samples per half of a short cycle (2756.25 Hz)
constexpr int BITS_PER_BYTE = 8;

// A leader: LEADER_CYCLES long cycles, then one short cycle that closes it.
constexpr int LEADER_CYCLES = 6145;

// The gap between the header block and the second leader: GAP_RUNS runs of
// GAP_RUN samples at the low level.
constexpr int GAP_RUNS = 19;
constexpr uint8_t GAP_RUN = 100;

// The header block: sync bytes, block type, name, a zero byte, start address and
// length (little-endian), then fill bytes up to HEADER_BLOCK_SIZE.
constexpr uint8_t SYNC = 0x1B;
constexpr int SYNC_COUNT = 4;
constexpr uint8_t BLOCK_TYPE = 0x4F;
constexpr int HEADER_TYPE_AT = 4;
constexpr int HEADER_NAME_AT = 5;
constexpr int NAME_SIZE = 10;
constexpr int HEADER_ZERO_AT = 15;
constexpr int HEADER_START_AT = 16;
constexpr int HEADER_LENGTH_AT = 18;
constexpr int HEADER_FILL_AT = 20;
constexpr uint8_t FILL = 0x20;
constexpr int HEADER_BLOCK_SIZE = 255;
constexpr int FILL_COUNT = HEADER_BLOCK_SIZE - HEADER_FILL_AT;  // 235

// The lead-in: the sync bytes and the block type, the first HEADER_NAME_AT bytes
// of every header block (1B 1B 1B 1B 4F).
constexpr uint8_t LEAD_IN[HEADER_NAME_AT] = {SYNC, SYNC, SYNC, SYNC, BLOCK_TYPE};
static_assert(HEADER_NAME_AT == SYNC_COUNT + 1 && HEADER_TYPE_AT == SYNC_COUNT);

// The data block: two count bytes, then the payload. The count bytes are the low
// and the high byte of the length, each increased by one on its own (no carry).
constexpr int COUNT_BYTES = 2;
inline uint8_t COUNTLOW(int32_t length) {
  return static_cast<uint8_t>(length % 256 + 1);
}
inline uint8_t COUNTHIGH(int32_t length) {
  return static_cast<uint8_t>(length / 256 + 1);
}
// The length that two count bytes stand for: the inverse of COUNTLOW and COUNTHIGH.
inline int32_t COUNTLENGTH(uint8_t low, uint8_t high) {
  return static_cast<uint8_t>(high - 1) * 256 + static_cast<uint8_t>(low - 1);
}

// An image file holds the name, start address and length at their header-block
// positions, and the payload from IMAGE_PAYLOAD_AT.
constexpr int IMAGE_PAYLOAD_AT = 258;

}  // namespace tapetone
