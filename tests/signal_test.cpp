// The sample buffer, the encoder and the tape blocks, run in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/console.h"
#include "signal/blocks.h"
#include "signal/encoder.h"
#include "signal/wav.h"
#include "util.h"

namespace tapetone {
namespace {

using test::Bytes;

std::string console_bytes;
std::vector<int32_t> write_positions;  // I at each write-out of standard output

long capture(const uint8_t* bytes, size_t count) {
  console_bytes.append(reinterpret_cast<const char*>(bytes), count);
  write_positions.push_back(I);
  return long(count);
}

class Signal : public ::testing::Test {
 protected:
  void SetUp() override {
    BUF_INIT();
    I = 0;
    console_bytes.clear();
    write_positions.clear();
    console_redirect(capture, false);
  }
  Bytes written(int32_t from = 0) const { return Bytes(BUF + from, BUF + I); }
};

using test::cycles;

// The span does not own its samples, so they are copied out before another conversion can
// overwrite them.
Bytes convert(const Bytes& image) {
  const std::span<const uint8_t> wav = test::convert_in_memory(image);
  return Bytes(wav.begin(), wav.end());
}

// The two sizes, at offsets 4 and 40, stay zero until WAVSIZES fills them in. 0x44, 0xAC is 44,100
// in little-endian order; it appears twice because with one 8-bit channel the byte rate equals the
// sample rate.
TEST_F(Signal, HeaderIsTheFixed44BytesWithZeroSizes) {
  const uint8_t expected[44] = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W', 'A', 'V',
                                'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                1,   0,   0x44, 0xAC, 0,   0,   0x44, 0xAC, 0,   0,   1,
                                0,   8,   0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
  std::memset(BUF, 0xEE, 44);  // what a previous conversion may have left
  WAVHEADER();
  EXPECT_EQ(I, 44);
  EXPECT_EQ(written(), Bytes(expected, expected + 44));
}

TEST_F(Signal, SizePatchStoresLittleEndianSizes) {
  WAVHEADER();
  I = 432280;
  WAVSIZES();
  EXPECT_EQ(Bytes(BUF + 4, BUF + 8), (Bytes{0x90, 0x98, 0x06, 0x00}));    // 432,272
  EXPECT_EQ(Bytes(BUF + 40, BUF + 44), (Bytes{0x6C, 0x98, 0x06, 0x00}));  // 432,236
}

TEST_F(Signal, WavbyteAppendsRuns) {
  WAVBYTE(240, 0);
  EXPECT_EQ(I, 0);
  WAVBYTE(240, 3);
  WAVBYTE(0, 2);
  EXPECT_EQ(written(), (Bytes{240, 240, 240, 0, 0}));
}

// A set bit is a long cycle and a clear bit a short one. 0x1B is 00011011, which read from its
// lowest bit gives LLSLLSSS.
TEST_F(Signal, WritebyteSendsLeastSignificantBitFirst) {
  struct Case {
    uint8_t byte;
    const char* pattern;
  } cases[] = {
      {0x00, "SSSSSSSS"}, {0xFF, "LLLLLLLL"}, {0x01, "LSSSSSSS"},
      {0x80, "SSSSSSSL"}, {0x1B, "LLSLLSSS"}, {0x4F, "LLLLSSLS"},
  };
  for (const Case& c : cases) {
    I = 0;
    WRITEBYTE(c.byte);
    EXPECT_EQ(written(), cycles(c.pattern)) << int(c.byte);
  }
}

// 6145 long cycles of 32 samples and a short one of 16 make 196,656.
TEST_F(Signal, LeaderIs6145LongCyclesClosedByOneShort) {
  WRITELIDER();
  EXPECT_EQ(I, 196656);
  EXPECT_EQ(written(), cycles(std::string(6145, 'L') + "S"));
}

// Each half wraps by itself: 0x00FF gives low 0x00, and high is 0x01 from its own increase, not
// from a carry.
TEST(CountBytes, IncreaseEachByteWithoutCarry) {
  struct Case {
    int32_t length;
    uint8_t low, high;
  } cases[] = {{3, 0x04, 0x01},      {0x00FF, 0x00, 0x01}, {0x01FF, 0x00, 0x02},
               {0xFFFF, 0x00, 0x00}, {0, 0x01, 0x01},      {0x1234, 0x35, 0x13}};
  for (const Case& c : cases) {
    EXPECT_EQ(COUNTLOW(c.length), c.low) << c.length;
    EXPECT_EQ(COUNTHIGH(c.length), c.high) << c.length;
  }
}

TEST_F(Signal, ProgressLineGoesOutWhenTwentyHeaderBytesAreDone) {
  const Bytes wav = convert(test::make_image("ABCDEFGHIJ", 0x1234, 3, {0x00, 0xFF, 0x55}));
  EXPECT_EQ(test::crc32(wav), 0xDEB24887u);
  EXPECT_EQ(console_bytes, "Saving \"ABCDEFGHIJ\" O 1234 0003");
  // 44 header bytes, 196,656 leader samples, then 20 bytes of 8 bits at 16 samples each (2,560),
  // plus 16 more for each of their 55 set bits (880), make 200,140. The single element also proves
  // that the line left in one write-out.
  EXPECT_EQ(write_positions, std::vector<int32_t>{200140});  // the fill bytes start there
}

TEST_F(Signal, ConversionsMatchTheSizeFormulaAndTheLoader) {
  Bytes ff(40000, 0xFF);
  struct Case {
    const char* what;
    Bytes image;
  } cases[] = {
      {"empty image", {}},
      {"worked example", test::make_image("ABCDEFGHIJ", 0x1234, 3, {0x00, 0xFF, 0x55})},
      {"length 0x00FF",
       test::make_image("\x01\x02\x1B\x7F\x80\x9F\xFF\x00 a", 0xFFFF, 0xFF, Bytes(255, 0xA5))},
      {"300-byte file, length 100", test::make_image("SHORT", 0x8000, 100, Bytes(42, 0x11), 300)},
      {"19-byte file", Bytes(19, 0xFF)},
      {"all bits set, past the buffer", ff},
  };
  for (const Case& c : cases) {
    const Bytes wav = convert(c.image);
    EXPECT_EQ(wav.size(), test::expected_wav_size(c.image)) << c.what;
    EXPECT_EQ(test::tape_mismatch(wav, c.image), "") << c.what;
  }
  // Only the first 32,768 bytes of the image count, so 32,510 payload bytes are 0xFF and the rest
  // of the 65,535 are sent as zeros.
  EXPECT_EQ(convert(ff).size(), 12'983'800u);  // the largest image: 0xFF, length 0xFFFF
}

TEST_F(Signal, ProgressLineCarriesTheNameBytesAsTheyAre) {
  const std::string name("\0\x1B[2J\x7F\x9F\xA0Z\n", 10);
  convert(test::make_image(name, 0xBEEF, 0x0102, {}));
  EXPECT_EQ(console_bytes, "Saving \"" + name + "\" O BEEF 0102");
  EXPECT_EQ(console_bytes.size(), 31u);
}

TEST_F(Signal, ConversionWithoutFilesGivesTheBytesAndTheLineAndPrintsNothing) {
  // One after another, as a page converts one image after another: nothing of an
  // earlier conversion may reach a later one.
  const Bytes ff(40000, 0xFF);
  // The largest image goes first, so that samples or input bytes it left behind would spoil the
  // small ones after it. In the 19-byte file the high length byte is missing and reads as zero,
  // hence 00FF.
  struct Case {
    const char* what;
    Bytes image;
    std::string line;
  } cases[] = {
      {"largest image", ff, "Saving \"" + std::string(10, '\xFF') + "\" O FFFF FFFF"},
      {"worked example", test::kWorkedExamples[0].image, test::kWorkedExamples[0].line},
      {"empty image", test::kWorkedExamples[1].image, test::kWorkedExamples[1].line},
      {"19-byte file", Bytes(19, 0xFF), "Saving \"" + std::string(10, '\xFF') + "\" O FFFF 00FF"},
      {"worked example again", test::kWorkedExamples[0].image, test::kWorkedExamples[0].line},
  };
  for (const Case& c : cases) {
    const Conversion conversion = CONVERT(c.image);
    const Bytes wav(conversion.wav.begin(), conversion.wav.end());
    EXPECT_EQ(conversion.line, c.line) << c.what;
    EXPECT_EQ(wav.size(), test::expected_wav_size(c.image)) << c.what;
    EXPECT_EQ(test::tape_mismatch(wav, c.image), "") << c.what;
  }
  const std::span<const uint8_t> again = CONVERT(test::kWorkedExamples[0].image).wav;
  EXPECT_EQ(test::crc32(Bytes(again.begin(), again.end())), test::kWorkedExamples[0].crc);
  // SetUp routed the console to capture, so a line printed by any conversion above would be here.
  EXPECT_EQ(console_bytes, "");
}

}  // namespace
}  // namespace tapetone
