#include "signal/blocks.h"

#include "driver.h"
#include "image.h"
#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/text.h"
#include "signal/encoder.h"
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

void BINARYBLOKHEADER() {
  POCETNA = IMAGEWORD(IMAGE_START);
  DULJINA = IMAGEWORD(IMAGE_LENGTH);
  WRITELIDER();
  for (int k = 0; k < SYNC_COUNT; ++k) WRITEBYTE(SYNC);
  WRITEBYTE(BLOCK_TYPE);
  NAZIV.clear();
  for (int32_t at = IMAGE_NAME; at < IMAGE_NAME + IMAGE_NAME_SIZE; ++at) {
    NAZIV += static_cast<char>(BIN[at]);
    WRITEBYTE(BIN[at]);
  }
  WRITEBYTE(0x00);
  WRITEWORD(POCETNA);
  WRITEWORD(DULJINA);
  write_text_cp(PROGRESSLINE(NAZIV, POCETNA, DULJINA));
  failure_test();
  statement_end();
  failure_test();
  for (int k = 0; k < FILL_COUNT; ++k) WRITEBYTE(FILL);
}

void WRITETAPE() {
  BINARYBLOKHEADER();
  for (int k = 0; k < GAP_RUNS; ++k) WAVBYTE(LOW, GAP_RUN);
  WRITELIDER();
  WRITEBYTE(COUNTLOW(DULJINA));
  WRITEBYTE(COUNTHIGH(DULJINA));
  POK = IMAGE_PAYLOAD;
  while (DULJINA + IMAGE_PAYLOAD - 1 >= POK) WRITEBYTE(READBIN());
}

void BINARYWRITEDATA() {
  LOADBIN(FINAME);
  WRITETAPE();
}

}  // namespace tapetone
