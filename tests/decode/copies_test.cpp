// Copies merged: programs heard with the bytes they put in doubt, merged into
// the fewest images that every clear reading agrees with.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/core/copies.h"

namespace tapetone::decode {
namespace {

constexpr int kLength = 600;
constexpr int kSize = IMAGE_PAYLOAD_AT + kLength;

// The image of one version of the program GAME at `start`: a header block as
// the encoder lays it out and a payload that differs from version to version.
std::vector<uint8_t> image_of(int version, int start) {
  std::vector<uint8_t> image(kSize, 0);
  for (int k = 0; k < SYNC_COUNT; ++k) image[k] = SYNC;
  image[HEADER_TYPE_AT] = BLOCK_TYPE;
  std::memcpy(&image[HEADER_NAME_AT], "GAME      ", NAME_SIZE);
  image[HEADER_START_AT] = static_cast<uint8_t>(start & 0xFF);
  image[HEADER_START_AT + 1] = static_cast<uint8_t>(start >> 8);
  image[HEADER_LENGTH_AT] = kLength & 0xFF;
  image[HEADER_LENGTH_AT + 1] = kLength >> 8;
  for (int k = HEADER_FILL_AT; k < HEADER_BLOCK_SIZE; ++k) image[k] = FILL;
  unsigned seed = 7;
  for (int k = IMAGE_PAYLOAD_AT; k < kSize; ++k)
    image[k] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  // Versions differ in one byte of the payload's middle.
  image[IMAGE_PAYLOAD_AT + kLength / 2] ^= static_cast<uint8_t>(version);
  return image;
}

// A copy as heard: a version, its address, the bytes in doubt (heard wrong).
struct Heard {
  int version = 0;
  int start = 0x2C00;
  std::vector<Span> doubt;
  int recording = 0;
  bool heard_right = false;  // the bytes in doubt heard as on the tape all the same
};

Program program_of(const Heard& h) {
  Program p;
  p.image = image_of(h.version, h.start);
  for (const Span& s : h.doubt)
    for (int k = s.from; k < s.to && !h.heard_right; ++k) p.image[static_cast<size_t>(k)] ^= 0x5A;
  std::memcpy(p.name, &p.image[HEADER_NAME_AT], NAME_SIZE);
  p.start = p.image[HEADER_START_AT] | p.image[HEADER_START_AT + 1] << 8;
  p.length = p.image[HEADER_LENGTH_AT] | p.image[HEADER_LENGTH_AT + 1] << 8;
  p.offset = 10.0 * h.recording + h.version;
  for (const Span& s : h.doubt) p.problems.push_back({"cycle out of tolerance", 1.5, s.from, s.to});
  p.ok = p.problems.empty();
  return p;
}

// What one merged program must be: the version its clear bytes are, how many
// copies it has, and the bytes still in doubt.
struct Expected {
  int version = 0;
  int start = 0x2C00;
  size_t copies = 1;
  std::vector<Span> doubt;
};

constexpr int P = IMAGE_PAYLOAD_AT;

TEST(Copies, MergedIntoTheFewestImagesThatEveryClearReadingAgreesWith) {
  const struct {
    const char* what;
    std::vector<Heard> heard;
    std::vector<Expected> expected;
  } rows[] = {
      {"two clean copies", {{}, {}}, {{0, 0x2C00, 2, {}}}},
      {"one copy", {{}}, {{0, 0x2C00, 1, {}}}},
      {"two copies, each in doubt at another place",
       {{0, 0x2C00, {{P + 10, P + 40}}}, {0, 0x2C00, {{P + 300, P + 332}}}},
       {{0, 0x2C00, 2, {}}}},
      {"three copies, each clear in a different third",
       {{0, 0x2C00, {{P + 200, kSize}}},
        {0, 0x2C00, {{P, P + 200}, {P + 400, kSize}}},
        {0, 0x2C00, {{P, P + 400}}}},
       {{0, 0x2C00, 3, {}}}},
      {"a clean copy and a damaged one", {{0, 0x2C00, {{P + 5, kSize}}}, {}}, {{0, 0x2C00, 2, {}}}},
      {"two copies in doubt where they overlap",
       {{0, 0x2C00, {{P + 10, P + 50}}}, {0, 0x2C00, {{P + 40, P + 90}}}},
       {{0, 0x2C00, 2, {{P + 40, P + 50}}}}},
      {"doubt that meets end to end",
       {{0, 0x2C00, {{P + 10, P + 50}}}, {0, 0x2C00, {{P + 50, P + 90}}}},
       {{0, 0x2C00, 2, {}}}},
      {"two programs that differ in one clear byte", {{0}, {1}}, {{0}, {1}}},
      {"the byte that differs heard by one copy only",
       {{0, 0x2C00, {{P + kLength / 2, P + kLength / 2 + 1}}}, {1}},
       {{1, 0x2C00, 2, {}}}},
      {"another address", {{0, 0x2C00}, {0, 0x2C01}}, {{0, 0x2C00}, {0, 0x2C01}}},
      {"a later copy joins the program it agrees with",
       {{0}, {1}, {1, 0x2C00, {{P, P + 20}}}, {0}},
       {{0, 0x2C00, 2, {}}, {1, 0x2C00, 2, {}}}},
      // Name, address or length in doubt: nothing proves the blocks are copies.
      {"a copy whose name is in doubt",
       {{0, 0x2C00, {{HEADER_NAME_AT + 3, HEADER_NAME_AT + 4}, {P + 100, P + 130}}}, {}, {}},
       {{0, 0x2C00, 1, {{HEADER_NAME_AT + 3, HEADER_NAME_AT + 4}, {P + 100, P + 130}}},
        {0, 0x2C00, 2, {}}}},
      {"a copy whose length is in doubt",
       {{}, {0, 0x2C00, {{HEADER_LENGTH_AT + 1, HEADER_FILL_AT}}}},
       {{0, 0x2C00, 1, {}}, {0, 0x2C00, 1, {{HEADER_LENGTH_AT + 1, HEADER_FILL_AT}}}}},
      // The same where the bytes in doubt came out right: a name, address
      // and length that agree prove nothing when one of them is in doubt.
      {"a copy whose name is in doubt, heard right",
       {{}, {0, 0x2C00, {{HEADER_NAME_AT + 3, HEADER_NAME_AT + 4}}, 0, true}},
       {{0, 0x2C00, 1, {}}, {0, 0x2C00, 1, {{HEADER_NAME_AT + 3, HEADER_NAME_AT + 4}}}}},
      {"a copy whose address is in doubt, heard right",
       {{}, {0, 0x2C00, {{HEADER_START_AT, HEADER_START_AT + 1}}, 0, true}},
       {{0, 0x2C00, 1, {}}, {0, 0x2C00, 1, {{HEADER_START_AT, HEADER_START_AT + 1}}}}},
      {"a copy whose length is in doubt, heard right",
       {{}, {0, 0x2C00, {{HEADER_LENGTH_AT, HEADER_LENGTH_AT + 1}}, 0, true}},
       {{0, 0x2C00, 1, {}}, {0, 0x2C00, 1, {{HEADER_LENGTH_AT, HEADER_LENGTH_AT + 1}}}}},
      {"a copy whose length is in doubt, heard right, then a clean copy",
       {{0, 0x2C00, {{HEADER_LENGTH_AT + 1, HEADER_FILL_AT}}, 0, true}, {}},
       {{0, 0x2C00, 1, {{HEADER_LENGTH_AT + 1, HEADER_FILL_AT}}}, {0, 0x2C00, 1, {}}}},
      {"a copy whose zero byte and fill are in doubt",
       {{0, 0x2C00, {{HEADER_ZERO_AT, HEADER_START_AT}, {HEADER_FILL_AT, P}}}, {}},
       {{0, 0x2C00, 2, {}}}},
      {"copies on two recordings",
       {{0, 0x2C00, {{P + 10, P + 40}}, 0}, {0, 0x2C00, {{P + 300, P + 332}}, 1}},
       {{0, 0x2C00, 2, {}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Copies copies;
    for (const Heard& h : row.heard) {
      const Program p = program_of(h);
      copies_add(copies, p, h.doubt, h.recording);
    }
    ASSERT_EQ(copies.programs.size(), row.expected.size());
    for (size_t k = 0; k < row.expected.size(); ++k) {
      SCOPED_TRACE(k);
      const Expected& e = row.expected[k];
      const Merged& m = copies.programs[k];
      const Program p = merged_program(m);
      ASSERT_EQ(m.copies.size(), e.copies);
      ASSERT_EQ(m.doubt.size(), e.doubt.size());
      for (size_t d = 0; d < e.doubt.size(); ++d) {
        EXPECT_EQ(m.doubt[d].from, e.doubt[d].from);
        EXPECT_EQ(m.doubt[d].to, e.doubt[d].to);
      }
      EXPECT_EQ(p.ok, e.doubt.empty());
      EXPECT_EQ(p.problems.empty(), p.ok);
      // Every byte outside the doubt exactly the version's.
      const std::vector<uint8_t> exact = image_of(e.version, e.start);
      ASSERT_EQ(p.image.size(), exact.size());
      for (int b = 0; b < kSize; ++b) {
        bool doubtful = false;
        for (const Span& s : e.doubt) doubtful = doubtful || (b >= s.from && b < s.to);
        if (doubtful) continue;
        ASSERT_EQ(p.image[static_cast<size_t>(b)], exact[static_cast<size_t>(b)]) << b;
      }
      // The first copy gives the program's place.
      EXPECT_EQ(p.offset, m.copies[0].offset);
    }
  }
}

// The places and verdicts of the copies, in the order heard, and the problems
// of a program still damaged under the copy they belong to.
TEST(Copies, PlacesAndProblemsOfEachCopy) {
  Copies copies;
  copies_add(copies, program_of({0, 0x2C00, {{P + 10, P + 50}}, 0}), {{P + 10, P + 50}}, 0);
  copies_add(copies, program_of({0, 0x2C00, {}, 1}), {}, 1);
  copies_add(copies, program_of({0, 0x2C00, {{P + 10, P + 50}}, 2}), {{P + 10, P + 50}}, 2);
  ASSERT_EQ(copies.programs.size(), 1u);
  const Merged& m = copies.programs[0];
  ASSERT_EQ(m.copies.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m.copies[size_t(k)].recording, k);
    EXPECT_EQ(m.copies[size_t(k)].offset, 10.0 * k);
    EXPECT_EQ(m.copies[size_t(k)].ok, k == 1);
  }
  EXPECT_TRUE(merged_program(m).ok);

  // Each copy's problems cut to the bytes that no copy heard clearly.
  Copies damaged;
  copies_add(damaged, program_of({0, 0x2C00, {{P + 10, P + 50}}, 0}), {{P + 10, P + 50}}, 0);
  std::vector<Problem> problems = merged_program(damaged.programs[0]).problems;
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].what, "cycle out of tolerance");
  copies_add(damaged, program_of({0, 0x2C00, {{P + 20, P + 60}, {P + 70, P + 80}}, 1}),
             {{P + 20, P + 60}, {P + 70, P + 80}}, 1);
  ASSERT_EQ(damaged.programs.size(), 1u);
  const Program p = merged_program(damaged.programs[0]);
  EXPECT_FALSE(p.ok);
  problems = p.problems;
  ASSERT_EQ(problems.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(problems[size_t(k)].what,
              "copy " + std::to_string(k + 1) + ": cycle out of tolerance");
    EXPECT_EQ(problems[size_t(k)].at, 1.5);
    EXPECT_EQ(problems[size_t(k)].from, P + 20);
    EXPECT_EQ(problems[size_t(k)].to, P + 50);
  }
}

// The bytes a program's problems put in doubt: overlapping and adjacent ranges
// joined, in order, within the image.
TEST(Copies, TheBytesAProgramPutsInDoubt) {
  const struct {
    std::vector<std::pair<int, int>> problems;
    std::vector<std::pair<int, int>> doubt;
  } rows[] = {
      {{}, {}},
      {{{300, 400}}, {{300, 400}}},
      {{{300, 400}, {100, 120}}, {{100, 120}, {300, 400}}},
      {{{300, 400}, {350, 500}}, {{300, 500}}},
      {{{300, 400}, {400, 420}}, {{300, 420}}},
      {{{300, 400}, {310, 320}}, {{300, 400}}},
      {{{800, 900}}, {{800, kSize}}},
  };
  for (const auto& row : rows) {
    Program p;
    p.image.assign(kSize, 0);
    for (const auto& [from, to] : row.problems) p.problems.push_back({"x", 0, from, to});
    std::vector<std::pair<int, int>> doubt;
    for (const Span& s : doubtful_bytes(p)) doubt.emplace_back(s.from, s.to);
    EXPECT_EQ(doubt, row.doubt);
  }
}

}  // namespace
}  // namespace tapetone::decode
