// Loading the input image from real files.
#include "converter/image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "util.h"

namespace tapetone {
namespace {

using test::Bytes;

// BIN after loading a file of `bytes` into a zeroed buffer, as a run does.
Bytes load(const Bytes& bytes) {
  test::TempDir dir;
  test::write_file(dir / "image.bin", bytes);
  std::fill(BIN, BIN + BIN_SIZE, 0);
  LOADBIN(dir / "image.bin");
  return Bytes(BIN, BIN + BIN_SIZE);
}

Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t k = 0; k < size; ++k) bytes[k] = uint8_t(k * 7 + 3);
  return bytes;
}

TEST(LoadImage, ShortFilesReadAsZeroPaddedAndLongOnesAreCut) {
  for (size_t size : {size_t{0}, size_t{19}, size_t{300}, size_t{32768}, size_t{40000}}) {
    const Bytes file = pattern(size);
    Bytes expected(BIN_SIZE, 0);
    std::copy_n(file.begin(), std::min<size_t>(size, BIN_SIZE), expected.begin());
    EXPECT_EQ(load(file), expected) << size << " bytes";
  }
}

TEST(LoadImage, FieldsAndPayloadComeFromTheirOffsets) {
  load(test::make_image("NAME", 0xC000, 100, Bytes(42, 0x99), 300));
  EXPECT_EQ(IMAGEWORD(IMAGE_START), 0xC000);
  EXPECT_EQ(IMAGEWORD(IMAGE_LENGTH), 100);
  POK = IMAGE_PAYLOAD;
  Bytes payload;
  for (int k = 0; k < 100; ++k) payload.push_back(READBIN());
  Bytes expected(100, 0);  // bytes 300 to 357 lie past the file's end
  std::fill_n(expected.begin(), 42, 0x99);
  EXPECT_EQ(payload, expected);
  EXPECT_EQ(POK, 358);
}

TEST(ReadBin, ReadsZeroPastTheBuffer) {
  std::fill(BIN, BIN + BIN_SIZE, 0xAB);
  POK = BIN_SIZE - 1;
  EXPECT_EQ(READBIN(), 0xAB);
  EXPECT_EQ(READBIN(), 0);
  POK = 257 + 65535;
  EXPECT_EQ(READBIN(), 0);
}

}  // namespace
}  // namespace tapetone
