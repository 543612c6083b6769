// The sample buffer and the WAV header: nothing here touches a file, so the
// conversion can run where there are none.
#include <cstring>

#include "signal/wav.h"

namespace tapetone {

uint8_t* BUF = nullptr;
int32_t I = 0;

namespace {

void put32(int32_t offset, int32_t value) {
  const int32_t J = value;
  for (int k = 0; k < 4; ++k) BUF[offset + k] = static_cast<uint8_t>((J >> (8 * k)) & 0xFF);
}

void put16(int32_t offset, int32_t value) {
  BUF[offset] = static_cast<uint8_t>(value & 0xFF);
  BUF[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put_text(int32_t offset, const char (&text)[5]) {
  std::memcpy(BUF + offset, text, 4);
}

}  // namespace

void WAVHEADER() {
  put_text(0, "RIFF");
  put32(4, 0);  // patched by WAVSIZES; zero in a fresh buffer, written for a reused one
  put_text(8, "WAVE");
  put_text(12, "fmt ");
  put32(16, 16);           // format chunk size
  put16(20, 1);            // PCM
  put16(22, 1);            // one channel
  put32(24, SAMPLE_RATE);  // samples per second
  put32(28, SAMPLE_RATE);  // bytes per second
  put16(32, 1);            // bytes per sample frame
  put16(34, 8);            // bits per sample
  put_text(36, "data");
  put32(40, 0);
  I = WAV_HEADER_SIZE;
}

void WAVSIZES() {
  put32(4, I - 8);
  put32(40, I - WAV_HEADER_SIZE);
}

}  // namespace tapetone
