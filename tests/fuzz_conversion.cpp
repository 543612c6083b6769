// libFuzzer target: any image bytes (up to 40,000) converted in memory must give
// a file of the formula's size, with both size fields right, that the loader
// model hears back as the image's fields and payload.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "image.h"
#include "runtime/console.h"
#include "signal/blocks.h"
#include "signal/wav.h"
#include "util.h"

namespace {

long discard(const uint8_t*, size_t count) {
  return long(count);
}

uint32_t le32(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24;
}

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_conversion: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tapetone;
  if (size > 40000) return -1;
  static const bool ready = [] {
    BUF_INIT();
    console_redirect(discard, false);
    return true;
  }();
  (void)ready;

  const test::Bytes image(data, data + size);
  std::fill(BIN, BIN + BIN_SIZE, 0);
  std::copy_n(data, std::min<size_t>(size, BIN_SIZE), BIN);
  I = 0;
  WAVHEADER();
  WRITETAPE();
  WAVSIZES();

  require(size_t(I) == test::expected_wav_size(image), "file size is not the formula's");
  require(le32(BUF + 4) == uint32_t(I - 8), "RIFF size field");
  require(le32(BUF + 40) == uint32_t(I - 44), "data size field");
  const std::string mismatch = test::tape_mismatch({BUF, size_t(I)}, image);
  if (!mismatch.empty()) std::fprintf(stderr, "fuzz_conversion: %s\n", mismatch.c_str());
  require(mismatch.empty(), "the loader does not hear the image");
  return 0;
}
