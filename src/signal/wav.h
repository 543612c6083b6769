// The sample buffer and its WAV container: the whole output file is assembled in
// BUF (header at 0 to 43, samples from 44 on) and written out in one request.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "signal/tape_format.h"

namespace tapetone {

// The largest file a conversion can give: length 0xFFFF, every bit of the name,
// address and length set, and every payload byte inside the image buffer 0xFF
// (those past it read as zero): 432,248 + 128 * 65535 + 16 * 260,192 bytes.
constexpr int32_t BUF_SIZE = 12'983'800;
constexpr int32_t WAV_HEADER_SIZE = 44;

// The output buffer of BUF_SIZE bytes, zero when taken, and the write position:
// the number of bytes in use and the index of the next one.
extern uint8_t* BUF;
extern int32_t I;

// Takes BUF for the run, once; when the memory cannot be had the run ends with
// the failure report (Out of memory).
void BUF_INIT();

// Appends `count` samples at `level` at `at`, a position in BUF, and gives the
// position after them: for loops that keep the write position in a local
// pointer, so that it is not reloaded after every store.
inline uint8_t* WAVBYTE(uint8_t* at, uint8_t level, uint8_t count) {
  std::memset(at, level, count);
  return at + count;
}

// Appends `count` samples at `level` at I.
inline void WAVBYTE(uint8_t level, uint8_t count) {
  I = static_cast<int32_t>(WAVBYTE(BUF + I, level, count) - BUF);
}

// Writes the 44-byte header at BUF[0] (I must be 0) with both size fields zero;
// leaves I at 44.
void WAVHEADER();

// Stores I - 8 in the RIFF size field and I - 44 in the data size field.
void WAVSIZES();

// Creates or truncates `path` and writes BUF[0 .. I-1] to it in one request.
void WAVWRITE(std::string_view path);

}  // namespace tapetone
