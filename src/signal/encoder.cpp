#include "signal/encoder.h"

#include "signal/wav.h"

namespace tapetone {

namespace {

// Appends one cycle at `at`: half of it low, then half high.
inline uint8_t* CYCLE(uint8_t* at, uint8_t half) {
  return WAVBYTE(WAVBYTE(at, LOW, half), HIGH, half);
}

}  // namespace

void WRITEBYTE(uint8_t b) {
  uint8_t* at = BUF + I;
  for (unsigned mask = 1; mask < 0x100; mask <<= 1)
    at = (b & mask) ? CYCLE(at, LONG_HALF) : CYCLE(at, SHORT_HALF);
  I = static_cast<int32_t>(at - BUF);
}

void WRITELIDER() {
  uint8_t* at = BUF + I;
  for (int k = 0; k < LEADER_CYCLES; ++k) at = CYCLE(at, LONG_HALF);
  at = CYCLE(at, SHORT_HALF);
  I = static_cast<int32_t>(at - BUF);
}

}  // namespace tapetone
