// The loader model must hear a good conversion and refuse a broken one.
#include "loader_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/console.h"
#include "util.h"

namespace tapetone {
namespace {

using test::Bytes;

long discard(const uint8_t*, size_t count) {
  // Claims every byte as written, so the conversion's console output vanishes without an error.
  return long(count);
}

Bytes good_wav() {
  console_redirect(discard, false);
  const auto wav =
      test::convert_in_memory(test::make_image("LOADERTEST", 0x4000, 4, {1, 2, 3, 0xFE}));
  return Bytes(wav.begin(), wav.end());
}

void patch32(Bytes& wav, size_t at, uint32_t v) {
  // Lowest byte first, as the WAV size fields are stored.
  for (int k = 0; k < 4; ++k) wav[at + k] = uint8_t(v >> (8 * k));
}

TEST(LoaderModel, HearsTheBlocksOfAGoodConversion) {
  const test::Heard heard = test::hear(good_wav());
  ASSERT_TRUE(heard.ok) << heard.error;
  EXPECT_EQ(std::string(heard.tape.header.begin() + 5, heard.tape.header.begin() + 15),
            "LOADERTEST");
  EXPECT_EQ(heard.tape.payload, (Bytes{1, 2, 3, 0xFE}));
  // One more than the payload's four bytes.
  EXPECT_EQ(heard.tape.count[0], 5);
  // Counts the leader's first cycle but not the short one that closes it.
  EXPECT_EQ(heard.tape.leader_cycles[1], 6145);
  EXPECT_EQ(heard.tape.gap_samples, 1900);
}

TEST(LoaderModel, SaysWhereABrokenSignalBreaksTheRules) {
  const Bytes good = good_wav();
  // Four bytes of 8 bits, at 32 samples for the longest cycle, make 1,024 samples, so this spot
  // lies no later than the payload's first cycle.
  const size_t payload = good.size() - 4 * 8 * 32;  // within the last bytes' cycles
  struct Case {
    const char* what;
    void (*spoil)(Bytes&, size_t);
    const char* error;
  } cases[] = {
      {"a level between low and high", [](Bytes& w, size_t at) { w[at] = 128; },
       "neither low nor high"},
      {"a half-cycle one sample short",
       [](Bytes& w, size_t at) {
         const size_t high = size_t(std::find(w.begin() + long(at), w.end(), 240) - w.begin());
         // Moves the edge between the halves by one sample: 16 low and 16 high become 17 and 15,
         // or 8 and 8 become 9 and 7.
         w[high] = 0;
       },
       "neither long nor short"},
      {"samples after the data block",
       [](Bytes& w, size_t) {
         w.insert(w.end(), {0, 240});
         // Both size fields are corrected, or the header check would refuse the file before the
         // samples are heard.
         patch32(w, 4, uint32_t(w.size() - 8));
         patch32(w, 40, uint32_t(w.size() - 44));
       },
       "samples follow"},
      {"a wrong data size", [](Bytes& w, size_t) { patch32(w, 40, 0); }, "data size"},
      {"stereo", [](Bytes& w, size_t) { w[22] = 2; }, "mono"},
      {"a truncated data block",
       [](Bytes& w, size_t) {
         // The last bit sent is the top bit of 0xFE, a 1, so these 16 samples are its high half.
         // The low half remains with nothing after it.
         w.erase(w.end() - 16, w.end());
         patch32(w, 4, uint32_t(w.size() - 8));
         patch32(w, 40, uint32_t(w.size() - 44));
       },
       "no cycle"},
  };
  for (const Case& c : cases) {
    Bytes wav = good;
    c.spoil(wav, payload);
    const test::Heard heard = test::hear(wav);
    EXPECT_FALSE(heard.ok) << c.what;
    // Only part of the text is compared, which leaves the sample numbers in the message free.
    EXPECT_NE(heard.error.find(c.error), std::string::npos) << c.what << ": " << heard.error;
  }
}

}  // namespace
}  // namespace tapetone
