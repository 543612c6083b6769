// The input image held in one fixed buffer, as the blocks read it.
// Offsets 5 to 14 hold the name, 16 and 17 the start address, 18 and 19 the
// length, and the payload starts at 258 (numbers little-endian).
#pragma once

#include <cstdint>

#include "signal/tape_format.h"

namespace tapetone {

constexpr int32_t BIN_SIZE = 32768;
constexpr int32_t IMAGE_NAME = HEADER_NAME_AT;
constexpr int32_t IMAGE_NAME_SIZE = NAME_SIZE;
constexpr int32_t IMAGE_START = HEADER_START_AT;
constexpr int32_t IMAGE_LENGTH = HEADER_LENGTH_AT;
constexpr int32_t IMAGE_PAYLOAD = IMAGE_PAYLOAD_AT;

// The image buffer, zero at start and loaded once, and the payload read position.
// Defined here, not beside the loader, so that a conversion without files needs
// none of the loader's file access.
inline uint8_t BIN[BIN_SIZE] = {};
inline int32_t POK = 0;

// The byte at POK, then POK advances. Past the end of BIN the image reads as zero.
inline uint8_t READBIN() {
  const int32_t at = POK++;
  return at >= 0 && at < BIN_SIZE ? BIN[at] : 0;
}

// The 16-bit little-endian value at `offset` of the image.
inline int32_t IMAGEWORD(int32_t offset) {
  return BIN[offset + 1] * 256 + BIN[offset];
}

}  // namespace tapetone
