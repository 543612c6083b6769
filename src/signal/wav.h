// The sample buffer and its WAV container: the whole output file is assembled in
// BUF (header at 0 to 43, samples from 44 on) and written out in one request.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "signal/tape_format.h"

namespace tapetone {

constexpr int32_t BUF_SIZE = 50'000'001;
constexpr int32_t WAV_HEADER_SIZE = 44;

// The output buffer, zero at start (its pages are taken only as they are first
// written), and the write position: the number of bytes in use and the index of
// the next one.
extern uint8_t BUF[BUF_SIZE];
extern int32_t I;

// Asks for BUF to be backed by huge pages, so that first touching it costs few
// page faults. Optional: the buffer works without it.
void BUF_INIT();

// Appends `count` samples at `level`.
inline void WAVBYTE(uint8_t level, uint8_t count) {
  std::memset(BUF + I, level, count);
  I += count;
}

// Writes the 44-byte header at BUF[0] (I must be 0) with both size fields zero;
// leaves I at 44.
void WAVHEADER();

// Stores I - 8 in the RIFF size field and I - 44 in the data size field.
void WAVSIZES();

// Creates or truncates `path` and writes BUF[0 .. I-1] to it in one request.
void WAVWRITE(std::string_view path);

}  // namespace tapetone
