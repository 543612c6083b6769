// The assembly: pairs each header block with the data block after it and hands
// the programs on, in the order of the recording.
#pragma once

#include <functional>
#include <memory>

#include "decode/core/program.h"

namespace tapetone::decode {

// Seconds from the end of a header block to the start of its data block's
// leader, at most (on tape 0.043 s): farther away, a data block is not the
// header's, even with the same length. The leader's start is judged from
// where it closed, so a dropout inside it does not move it.
constexpr double GAP_BOUND = 2.0;

// Takes a finished program; false stops the decoding.
using ProgramSink = std::function<bool(const Program&)>;

struct Assembly {
  double rate = 0;
  ProgramSink sink;
  bool stopped = false;
  bool have_header = false;  // a header block waits for its data block
  std::unique_ptr<HeardBlock> header = std::make_unique<HeardBlock>();
};

// The length the waiting header gives its data block, or -1 when no header
// waits or its length was not heard.
int assembly_data_length(const Assembly& assembly);

// The latest time (in samples) at which the waiting header's data block may
// begin its leader.
double assembly_data_until(const Assembly& assembly);

// Takes a finished block.
void assembly_block(Assembly& assembly, const HeardBlock& block);

// The recording has ended: hands on a header still waiting.
void assembly_finish(Assembly& assembly);

}  // namespace tapetone::decode
