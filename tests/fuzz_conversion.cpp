// libFuzzer target: any image bytes (up to 40,000) converted in memory must give
// a file of the formula's size, with both size fields right, that the loader
// model hears back as the image's fields and payload.
#include <cstdio>
#include <cstdlib>

#include "runtime/console.h"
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
  console_redirect(discard, false);
  const test::Bytes image(data, data + size);
  const std::span<const uint8_t> wav = test::convert_in_memory(image);

  require(wav.size() == test::expected_wav_size(image), "file size is not the formula's");
  require(le32(wav.data() + 4) == uint32_t(wav.size() - 8), "RIFF size field");
  require(le32(wav.data() + 40) == uint32_t(wav.size() - 44), "data size field");
  const std::string mismatch = test::tape_mismatch(wav, image);
  if (!mismatch.empty()) std::fprintf(stderr, "fuzz_conversion: %s\n", mismatch.c_str());
  require(mismatch.empty(), "the loader does not hear the image");
  return 0;
}
