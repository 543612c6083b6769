// The bit-cycle encoder and the leader: a byte becomes eight square-wave cycles,
// least significant bit first; a 1 bit is a long cycle, a 0 bit a short one.
#pragma once

#include <cstdint>

#include "signal/tape_format.h"

namespace tapetone {

// Appends the eight bit cycles of `b`: 128 samples, plus 16 for each 1 bit.
void WRITEBYTE(uint8_t b);

// Appends a leader: 6145 long cycles and one closing short cycle, 196,656 samples.
void WRITELIDER();

}  // namespace tapetone
