// The bit-cycle encoder and the leader: a byte becomes eight square-wave cycles,
// least significant bit first; a 1 bit is a long cycle, a 0 bit a short one.
#pragma once

#include <cstdint>

namespace tapetone {

constexpr uint8_t LONG_HALF = 16;    // samples per half of a long cycle (1378.125 Hz)
constexpr uint8_t SHORT_HALF = 8;    // samples per half of a short cycle (2756.25 Hz)
constexpr int LEADER_CYCLES = 6145;  // long cycles of a leader, before its closing short one

// Appends the eight bit cycles of `b`: 128 samples, plus 16 for each 1 bit.
void WRITEBYTE(uint8_t b);

// Appends a leader: 6145 long cycles and one closing short cycle, 196,656 samples.
void WRITELIDER();

}  // namespace tapetone
