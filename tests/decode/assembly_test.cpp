// The assembly: each header block paired with the data block after it, within
// the time a data block may follow its header, and the programs handed on in
// the order of the recording.
#include <gtest/gtest.h>

#include <functional>

#include "decode/core/assembly.h"
#include "heard_block.h"
#include "recording.h"
#include "signal/tape_format.h"
#include "verdict.h"

namespace tapetone::test {
namespace {

using decode::HeardBlock;

// A program as a row expects it: where its first leader was heard (seconds),
// whether it has a header and a data block.
struct Made {
  double offset;
  bool header;
  bool data;
};

// One block of a row: a header or a data block of program `image`, its leader
// `after` seconds after where the block before it ended (on tape, a data
// block's leader begins the gap's time after its header; the first block's
// after the recording's start); `change` changes it.
struct Laid {
  bool header;
  double after = 0;
  std::function<void(HeardBlock&)> change = {};
};

TEST(Assembly, AHeaderAndTheDataBlockAfterItMakeAProgram) {
  const double gap = double(GAP_RUNS) * GAP_RUN / BLOCK_RATE;
  // The leader heard again only later (a dropout in it): where it began is
  // judged from where it closed.
  const auto heard_late = [](double seconds) {
    return [=](HeardBlock& b) { b.leader_at += seconds * BLOCK_RATE; };
  };
  const struct {
    const char* what;
    std::vector<Laid> blocks;
    std::vector<size_t> made;  // the blocks each program was made of, as a bit set
  } rows[] = {
      {"a header and its data block", {{true, 1}, {false, gap}}, {0b11}},
      {"the data block's leader 1.9 s after the header", {{true, 1}, {false, 1.9}}, {0b11}},
      {"the data block's leader 3 s after the header", {{true, 1}, {false, 3}}, {0b01, 0b10}},
      {"the data block's leader 25 s after the header", {{true, 1}, {false, 25}}, {0b01, 0b10}},
      {"a leader heard again 3 s later, begun at once after the header",
       {{true, 1}, {false, gap, heard_late(3)}},
       {0b11}},
      {"a leader heard again later, begun 3 s after the header",
       {{true, 1}, {false, 3, heard_late(1)}},
       {0b01, 0b10}},
      {"a header alone", {{true, 1}}, {0b1}},
      {"a data block alone", {{false, 1}}, {0b1}},
      {"two headers, then a data block", {{true, 1}, {true, gap}, {false, gap}}, {0b001, 0b110}},
      {"a data block, then a header and its data block",
       {{false, 1}, {true, 1}, {false, gap}},
       {0b001, 0b110}},
      {"two programs", {{true, 1}, {false, gap}, {true, 1}, {false, gap}}, {0b0011, 0b1100}},
      {"a header whose data block never comes, then a program",
       {{true, 1}, {true, 10}, {false, gap}},
       {0b001, 0b110}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes image = make_image("PAIR      ", 0x3000, 20, pseudo_random(20, 9));
    std::vector<std::unique_ptr<HeardBlock>> blocks;
    double at = 0;
    for (const Laid& laid : row.blocks) {
      // Each block's leader `after` seconds after the block before ended.
      blocks.push_back(laid.header ? header_heard(image, at + laid.after)
                                   : data_heard(image, at + laid.after));
      // The leader heard again later leaves where the block's bits began.
      if (laid.change) laid.change(*blocks.back());
      at = block_end(*blocks.back());
    }
    std::vector<decode::Program> programs;
    decode::Assembly assembly;
    assembly.rate = BLOCK_RATE;
    assembly.sink = [&](const decode::Program& p) {
      programs.push_back(p);
      return true;
    };
    for (const auto& b : blocks) decode::assembly_block(assembly, *b);
    decode::assembly_finish(assembly);
    ASSERT_EQ(programs.size(), row.made.size());
    for (size_t k = 0; k < programs.size(); ++k) {
      SCOPED_TRACE(k);
      const decode::Program& p = programs[k];
      std::vector<size_t> parts;
      for (size_t b = 0; b < blocks.size(); ++b)
        if (row.made[k] >> b & 1) parts.push_back(b);
      ASSERT_FALSE(parts.empty());
      const HeardBlock& first = *blocks[parts.front()];
      const HeardBlock& last = *blocks[parts.back()];
      EXPECT_DOUBLE_EQ(p.offset, first.leader_at / BLOCK_RATE);
      EXPECT_DOUBLE_EQ(p.end, last.end_at / BLOCK_RATE);
      const bool header = first.kind == decode::BlockKind::header;
      const bool data = last.kind == decode::BlockKind::data;
      EXPECT_EQ(p.header_end, header ? first.end_at / BLOCK_RATE : -1);
      // Paired, the program is ok; either block alone proves nothing.
      EXPECT_EQ(p.ok, header && data);
      if (header && !data) {
        ASSERT_FALSE(p.problems.empty());
        EXPECT_EQ(p.problems[0].what, "no data block after the header");
      }
      if (data && !header) {
        ASSERT_FALSE(p.problems.empty());
        EXPECT_EQ(p.problems[0].what, "data block without a header");
      }
    }
  }
}

// What the reader is told of a header waiting: its data block's length, and
// the latest time its leader may begin.
TEST(Assembly, WhatAWaitingHeaderTellsTheReader) {
  const Bytes image = make_image("PAIR      ", 0x3000, 300, pseudo_random(300, 9));
  decode::Assembly assembly;
  assembly.rate = BLOCK_RATE;
  assembly.sink = [](const decode::Program&) { return true; };
  EXPECT_EQ(decode::assembly_data_length(assembly), -1);
  EXPECT_EQ(decode::assembly_data_until(assembly), -1);
  const auto header = header_heard(image, 1);
  decode::assembly_block(assembly, *header);
  EXPECT_EQ(decode::assembly_data_length(assembly), 300);
  EXPECT_DOUBLE_EQ(decode::assembly_data_until(assembly),
                   header->end_at + decode::GAP_BOUND * BLOCK_RATE);
  decode::assembly_block(assembly, *data_heard(image, data_after(*header)));
  EXPECT_EQ(decode::assembly_data_length(assembly), -1);
  // A header cut short before its length tells none.
  const auto short_header = header_heard(image, 20);
  short_header->size = HEADER_LENGTH_AT + 1;
  decode::assembly_block(assembly, *short_header);
  EXPECT_EQ(decode::assembly_data_length(assembly), -1);
  EXPECT_GT(decode::assembly_data_until(assembly), 0);
}

// A sink that says stop: nothing more is handed on.
TEST(Assembly, StopsWhenTheSinkSaysSo) {
  const Bytes image = make_image("PAIR      ", 0x3000, 20, pseudo_random(20, 9));
  int handed = 0;
  decode::Assembly assembly;
  assembly.rate = BLOCK_RATE;
  assembly.sink = [&](const decode::Program&) { return ++handed < 1; };
  double at = 1;
  for (int k = 0; k < 3; ++k) {
    const auto header = header_heard(image, at);
    const auto data = data_heard(image, data_after(*header));
    decode::assembly_block(assembly, *header);
    decode::assembly_block(assembly, *data);
    at = block_end(*data) + 1;
  }
  decode::assembly_block(assembly, *header_heard(image, at));
  decode::assembly_finish(assembly);
  EXPECT_EQ(handed, 1);
  EXPECT_TRUE(assembly.stopped);
}

// The same bound on tapetone's own signal, heard by the whole decoder: the
// silence between a header block and its data block's leader stretched.
TEST(Assembly, ADataBlockFollowsItsHeaderWithinTwoSeconds) {
  TempDir dir;
  const Bytes image = make_image("PAIR      ", 0x3000, 100, pseudo_random(100, 4));
  const Sound tape = read_sound(tapetone_wav(dir, "pair", image));
  const Bytes heard = heard_image(image);
  // The header block ends after its leader and its bytes; the data block's
  // leader begins after the gap.
  size_t header_end = size_t(LEADER_CYCLES) * 2 * LONG_HALF + 2 * SHORT_HALF;
  for (int k = 0; k < HEADER_BLOCK_SIZE; ++k)
    header_end += 2 * BITS_PER_BYTE * SHORT_HALF +
                  2 * size_t(LONG_HALF - SHORT_HALF) * size_t(__builtin_popcount(heard[size_t(k)]));
  const size_t data_from = header_end + size_t(GAP_RUNS) * GAP_RUN;
  Sound header;
  header.samples.assign(tape.samples.begin(), tape.samples.begin() + long(header_end));
  Sound data;
  data.samples.assign(tape.samples.begin() + long(data_from), tape.samples.end());
  const struct {
    double seconds;  // from the header block's end to the data block's leader
    size_t programs;
  } rows[] = {{double(GAP_RUNS) * GAP_RUN / BLOCK_RATE, 1}, {1.9, 1}, {3, 2}, {6, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.seconds) + " s");
    const Sound recording =
        join({silence(44100, 0.5), header, silence(44100, row.seconds), data, silence(44100, 0.5)});
    const std::vector<decode::Program> programs = hear_samples(recording.samples);
    ASSERT_EQ(programs.size(), row.programs);
    if (row.programs == 1) {
      EXPECT_TRUE(programs[0].ok);
      EXPECT_EQ(programs[0].image, heard);
    } else {
      EXPECT_EQ(programs[0].problems.at(0).what, "no data block after the header");
      EXPECT_EQ(programs[1].problems.at(0).what, "data block without a header");
    }
  }
}

}  // namespace
}  // namespace tapetone::test
