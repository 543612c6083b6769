#include "signal/encoder.h"

#include "signal/wav.h"

namespace tapetone {

void WRITEBYTE(uint8_t b) {
  for (unsigned mask = 1; mask < 0x100; mask <<= 1) {
    if (b & mask) {
      WAVBYTE(LOW, LONG_HALF);
      WAVBYTE(HIGH, LONG_HALF);
    } else {
      WAVBYTE(LOW, SHORT_HALF);
      WAVBYTE(HIGH, SHORT_HALF);
    }
  }
}

void WRITELIDER() {
  for (int k = 0; k < LEADER_CYCLES; ++k) {
    WAVBYTE(LOW, LONG_HALF);
    WAVBYTE(HIGH, LONG_HALF);
  }
  WAVBYTE(LOW, SHORT_HALF);
  WAVBYTE(HIGH, SHORT_HALF);
}

}  // namespace tapetone
