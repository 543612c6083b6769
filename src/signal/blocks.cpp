#include "signal/blocks.h"

#include <algorithm>
#include <utility>

#include "runtime/text.h"
#include "signal/encoder.h"
#include "signal/image_buffer.h"
#include "signal/wav.h"

namespace tapetone {

int32_t POCETNA = 0;
int32_t DULJINA = 0;

namespace {

// Appends a 16-bit value as two bytes, low byte first.
void WRITEWORD(int32_t value) {
  const int32_t high = value / 256;
  WRITEBYTE(static_cast<uint8_t>(value - 256 * high));
  WRITEBYTE(static_cast<uint8_t>(high));
}

}  // namespace

std::string PROGRESSLINE(const std::string& name, int32_t start, int32_t length) {
  return "Saving \"" + name + "\" O " + hex_text(start, 4) + " " + hex_text(length, 4);
}

std::string BINARYBLOKHEADER(ProgressSink progress) {
  POCETNA = IMAGEWORD(IMAGE_START);
  DULJINA = IMAGEWORD(IMAGE_LENGTH);
  WRITELIDER();
  for (int k = 0; k < SYNC_COUNT; ++k) WRITEBYTE(SYNC);
  WRITEBYTE(BLOCK_TYPE);
  std::string name;
  for (int32_t at = IMAGE_NAME; at < IMAGE_NAME + IMAGE_NAME_SIZE; ++at) {
    name += static_cast<char>(BIN[at]);
    WRITEBYTE(BIN[at]);
  }
  WRITEBYTE(0x00);
  WRITEWORD(POCETNA);
  WRITEWORD(DULJINA);
  std::string line = PROGRESSLINE(name, POCETNA, DULJINA);
  if (progress != nullptr) progress(line, __builtin_FUNCTION(), __builtin_LINE(), __builtin_FILE());
  for (int k = 0; k < FILL_COUNT; ++k) WRITEBYTE(FILL);
  return line;
}

std::string BINARYWRITEDATA(std::span<const uint8_t> image, ProgressSink progress) {
  if (image.data() != BIN) {
    const size_t used = std::min<size_t>(image.size(), BIN_SIZE);
    std::copy_n(image.begin(), used, BIN);
    // Clears what a longer earlier image left, which a large length field would otherwise send as
    // payload.
    std::fill(BIN + used, BIN + BIN_SIZE, 0);
  }
  std::string line = BINARYBLOKHEADER(progress);
  // WAVBYTE takes an 8-bit count, so the 1,900 low samples go out as 19 runs.
  for (int k = 0; k < GAP_RUNS; ++k) WAVBYTE(LOW, GAP_RUN);
  WRITELIDER();
  WRITEBYTE(COUNTLOW(DULJINA));
  WRITEBYTE(COUNTHIGH(DULJINA));
  // From here the loop writes exactly DULJINA bytes: length 3 reads offsets 258 to 260, length 0
  // none.
  POK = IMAGE_PAYLOAD;
  while (DULJINA + IMAGE_PAYLOAD - 1 >= POK) WRITEBYTE(READBIN());
  return line;
}

Conversion CONVERT(std::span<const uint8_t> image, ProgressSink progress) {
  I = 0;
  WAVHEADER();
  std::string line = BINARYWRITEDATA(image, progress);
  WAVSIZES();
  return {{BUF, static_cast<size_t>(I)}, std::move(line)};
}

}  // namespace tapetone
