// The tape blocks: leader, header block (name, start address, length), gap,
// leader, data block (two count bytes and the payload), and the progress line.
#pragma once

#include <cstdint>
#include <string>

namespace tapetone {

constexpr int HEADER_BLOCK_SIZE = 255;
constexpr int GAP_RUNS = 19;
constexpr uint8_t GAP_RUN = 100;

// The image's start address and payload length, 0 to 65535 each.
extern int32_t POCETNA;
extern int32_t DULJINA;

// Loads the input image from FINAME and appends the whole tape image to BUF.
void BINARYWRITEDATA();

// Appends the tape image of the image already in BIN: everything
// BINARYWRITEDATA does after loading.
void WRITETAPE();

// Takes the start address and length from BIN, appends the first leader and the
// header block, sets NAZIV to the ten name bytes and prints the progress line.
void BINARYBLOKHEADER();

// The two count bytes of a data block of `length` payload bytes: the low and the
// high byte of the length, each increased by one on its own (no carry).
inline uint8_t COUNTLOW(int32_t length) {
  return static_cast<uint8_t>(length % 256 + 1);
}
inline uint8_t COUNTHIGH(int32_t length) {
  return static_cast<uint8_t>(length / 256 + 1);
}

// The 31-byte progress line for a name, start address and length; no line end.
std::string PROGRESSLINE(const std::string& name, int32_t start, int32_t length);

}  // namespace tapetone
