// A program made of a header block and its data block as the reader heard
// them: its image, its verdict, and the bytes each problem puts in doubt. Each
// row changes the clean blocks of one program as the reader might have heard
// them; every program must keep the promise (ok and exact, or damaged with
// every wrong byte inside a named range), and name just the ranges the row
// says.
#include <gtest/gtest.h>

#include <functional>

#include "decode/core/program.h"
#include "heard_block.h"
#include "recording.h"
#include "signal/tape_format.h"
#include "verdict.h"

namespace tapetone::test {
namespace {

using decode::BlockEnd;
using decode::Doubt;
using decode::HeardBlock;

constexpr int P = IMAGE_PAYLOAD_AT;

// A problem as a row expects it: the start of its text, and its bytes.
struct Named {
  std::string what;
  int from;
  int to;
};

// A cycle out of tolerance in byte `at` of a block, which misheard that byte.
void misheard(HeardBlock& b, int at) {
  b.doubts.push_back({at, at + 1, b.start_at + at * 192.0, 1, 0});
  b.bytes[at] ^= 0x10;
}

// The data block cut off `missing` bytes before its end (each of them heard
// as zero), ending so.
void cut(HeardBlock& d, int missing, BlockEnd end) {
  d.size -= missing;
  std::fill(d.bytes + d.size, d.bytes + d.expected, 0);
  d.end = end;
}

TEST(Program, VerdictsAndTheBytesInDoubt) {
  using E = BlockEnd;
  const int F = HEADER_FILL_AT;
  const struct {
    const char* what;
    std::function<void(HeardBlock&, HeardBlock&)> change;
    std::vector<Named> problems;  // none: ok
    bool header = true;
    bool data = true;
    int length = 40;
  } rows[] = {
      {"a header and its data block", {}, {}},
      {"a header alone", {}, {{"no data block after the header", P, P + 40}}, true, false},
      // With an empty payload, the data block's count bytes alone confirm the length.
      {"an empty program's header alone",
       {},
       {{"no data block after the header", HEADER_LENGTH_AT, F}},
       true,
       false,
       0},
      {"an empty program", {}, {}, true, true, 0},
      {"a data block alone", {}, {{"data block without a header", 0, P + 40}}, false, true},
      // A cycle in doubt in the payload: every byte after it may be shifted,
      // unless the count proved that no cycle was gained or lost; two bytes
      // either side as well.
      {"a payload byte misheard, the count proven",
       [](HeardBlock&, HeardBlock& d) { misheard(d, 12); },
       {{"cycle out of tolerance", P + 8, P + 13}}},
      {"a payload byte misheard, the count not proven",
       [](HeardBlock&, HeardBlock& d) {
         misheard(d, 12);
         d.count_proven = false;
       },
       {{"cycle out of tolerance", P + 8, P + 40}}},
      {"two payload bytes misheard apart, the count not proven",
       [](HeardBlock&, HeardBlock& d) {
         misheard(d, 6);
         misheard(d, 30);
         d.count_proven = false;
       },
       {{"cycle out of tolerance", P + 2, P + 26}, {"cycle out of tolerance", P + 26, P + 40}}},
      {"a misheard count byte, the count proven",
       [](HeardBlock&, HeardBlock& d) {
         d.doubts.push_back({0, 1, d.start_at, 1, 0});
       },
       {{"cycle out of tolerance", P, P + 1}}},
      // Cut off: in doubt from where it was cut; cut in its last byte, rather
      // a block that lost a bit somewhere, in doubt from its first byte.
      {"the signal lost five bytes before the end",
       [](HeardBlock&, HeardBlock& d) { cut(d, 5, E::lost); },
       {{"signal lost", P + 35, P + 40}}},
      {"the signal lost in the last byte",
       [](HeardBlock&, HeardBlock& d) { cut(d, 1, E::lost); },
       {{"signal lost", P, P + 40}}},
      {"the recording ends five bytes before the end",
       [](HeardBlock&, HeardBlock& d) { cut(d, 5, E::recording_ends); },
       {{"recording ends", P + 35, P + 40}}},
      {"the recording ends in the last byte",
       [](HeardBlock&, HeardBlock& d) { cut(d, 1, E::recording_ends); },
       {{"recording ends", P, P + 40}}},
      {"the recording ends in the count bytes",
       [](HeardBlock&, HeardBlock& d) { cut(d, 41, E::recording_ends); },
       {{"recording ends", P, P + 40}}},
      // The count came out wrong: the slip may lie anywhere before.
      {"bit cycles after the last byte",
       [](HeardBlock&, HeardBlock& d) { d.end = E::goes_on; },
       {{"bit cycles go on after the last byte", P, P + 40}}},
      {"the last cycle not closed",
       [](HeardBlock&, HeardBlock& d) { d.end = E::weak_end; },
       {{"last cycle not closed", P, P + 40}}},
      // Read from both ends: between the first doubt and the first byte read
      // clearly from the end, two bytes either side.
      {"read from both ends, the readings agree",
       [](HeardBlock&, HeardBlock& d) {
         misheard(d, 12);
         d.end = E::both_ends;
         d.back_from = 20;
       },
       {{"cycle out of tolerance", P + 8, P + 20}}},
      {"read from both ends, the readings disagree",
       [](HeardBlock&, HeardBlock& d) {
         misheard(d, 12);
         d.bytes[25] ^= 1;
         d.end = E::both_ends;
         d.back_from = 20;
         d.ends_agree = false;
       },
       {{"cycle out of tolerance, the readings from both ends disagree", P + 8, P + 40}}},
      // The header block: its lead-in, its fields, its fill.
      {"the lead-in misheard",
       [](HeardBlock& h, HeardBlock&) { h.bytes[1] = 0x1A; },
       {{"block begins 1B 1A 1B 1B 4F, not 1B 1B 1B 1B 4F", 0, HEADER_NAME_AT}}},
      {"a name byte misheard",
       [](HeardBlock& h, HeardBlock&) { misheard(h, HEADER_NAME_AT + 4); },
       {{"cycle out of tolerance", HEADER_NAME_AT + 2, HEADER_NAME_AT + 7}}},
      {"a length byte misheard, the data block agreeing with the tape",
       [](HeardBlock& h, HeardBlock&) { misheard(h, HEADER_LENGTH_AT); },
       {{"cycle out of tolerance", HEADER_LENGTH_AT - 2, HEADER_LENGTH_AT + 3},
        {"count bytes 29 01 give length 0028, the header 0038", HEADER_LENGTH_AT, P + 56}}},
      // Four fill bytes read as the fill after fields read clean prove them:
      // no bit was gained or lost before; the rest of the fill is the format's.
      {"a fill byte misheard after the first four",
       [](HeardBlock& h, HeardBlock&) { h.bytes[F + 10] = 0x21; },
       {}},
      {"a fill byte misheard among the first four",
       [](HeardBlock& h, HeardBlock&) { h.bytes[F + 2] = 0x21; },
       {{"fill byte 22 is 21, not 20", F + 2, F + 3}}},
      {"two fill bytes misheard, one among the first four",
       [](HeardBlock& h, HeardBlock&) { h.bytes[F + 1] = h.bytes[F + 90] = 0x21; },
       {{"2 fill bytes are not 20, the first at 21", 0, F + 91}}},
      {"a cycle in doubt in the fill after the first four",
       [](HeardBlock& h, HeardBlock&) { misheard(h, F + 30); },
       {}},
      {"a cycle in doubt in the first four fill bytes",
       [](HeardBlock& h, HeardBlock&) { misheard(h, F + 3); },
       {{"cycle out of tolerance", F + 1, F + 6}, {"fill byte 23 is 30, not 20", F + 3, F + 4}}},
      {"the header block ending after its first four fill bytes",
       [](HeardBlock& h, HeardBlock&) { h.size = F + 4; },
       {}},
      {"the header block ending among its first four fill bytes",
       [](HeardBlock& h, HeardBlock&) { h.size = F + 3; },
       {{"header block ends after 23 bytes", F + 3, HEADER_BLOCK_SIZE}}},
      // Without its length, nothing proves where the data block began.
      {"the header block ending before its length",
       [](HeardBlock& h, HeardBlock&) { h.size = HEADER_LENGTH_AT; },
       {{"header block ends after 18 bytes", HEADER_LENGTH_AT, HEADER_BLOCK_SIZE},
        {"data block after a header cut short", P, P + 40}}},
      {"count bytes that disagree with the header",
       [](HeardBlock&, HeardBlock& d) { d.bytes[0] = COUNTLOW(39); },
       {{"count bytes 28 01 give length 0027, the header 0028", HEADER_LENGTH_AT, P + 40}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes image = make_image("PROGRAM   ", 0x4000, row.length, pseudo_random(64, 5));
    const auto header = header_heard(image, 1.0);
    const auto data = data_heard(image, data_after(*header));
    if (row.change) row.change(*header, *data);
    const decode::Program p = decode::make_program(row.header ? header.get() : nullptr,
                                                   row.data ? data.get() : nullptr, BLOCK_RATE);
    EXPECT_EQ(broken_promise(p, heard_image(image)), "");
    EXPECT_EQ(p.ok, row.problems.empty());
    ASSERT_EQ(p.problems.size(), row.problems.size());
    for (size_t k = 0; k < row.problems.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(p.problems[k].what.starts_with(row.problems[k].what)) << p.problems[k].what;
      EXPECT_EQ(p.problems[k].from, row.problems[k].from);
      EXPECT_EQ(p.problems[k].to, row.problems[k].to);
    }
    // A header block read clean through its first four fill bytes gives its
    // fields and the format's fill, whatever was heard of the rest.
    if (p.ok && row.header) {
      EXPECT_EQ(p.image, heard_image(image));
    }
  }
}

}  // namespace
}  // namespace tapetone::test
