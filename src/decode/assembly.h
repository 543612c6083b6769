// The assembly: pairs each header block with the data block after it and hands
// the programs on, in the order of the recording.
#pragma once

#include <functional>
#include <memory>

#include "decode/block.h"

namespace tapetone::decode {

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

// Takes a finished block.
void assembly_block(Assembly& assembly, const HeardBlock& block);

// The recording has ended: hands on a header still waiting.
void assembly_finish(Assembly& assembly);

}  // namespace tapetone::decode
