/*
 * At most one header waits at a time, in a buffer that is reused. assembly_block either stores a
 * header or delivers a program at once, and assembly_finish, called after the last block, delivers
 * a header left over. Each delivery builds the program, adds its channel figures and calls the
 * sink; once the sink returns false, later deliveries do nothing.
 */
#include "decode/core/assembly.h"

#include <algorithm>

namespace tapetone::decode {

namespace {

// Hands a program on, unless decoding has stopped.
void deliver(Assembly& assembly, const HeardBlock* header, const HeardBlock* data) {
  if (assembly.stopped) return;
  Program p = make_program(header, data, assembly.rate);
  p.channel = program_channel(header != nullptr ? &header->channel : nullptr,
                              data != nullptr ? &data->channel : nullptr, p.end - p.began, p.speed);
  if (!assembly.sink(p)) assembly.stopped = true;
}

// Copies the parts of a block that were heard.
void copy_block(HeardBlock& to, const HeardBlock& from) {
  to.kind = from.kind;
  to.end = from.end;
  to.leader_at = from.leader_at;
  to.start_at = from.start_at;
  to.end_at = from.end_at;
  to.period = from.period;
  to.size = from.size;
  to.expected = from.expected;
  to.doubts = from.doubts;
  to.back_from = from.back_from;
  to.ends_agree = from.ends_agree;
  to.count_proven = from.count_proven;
  to.channel = from.channel;
  to.weakest = from.weakest;
  // Bytes past size keep what an earlier header left there, so a reader must check size first.
  std::copy_n(from.bytes, from.size, to.bytes);
}

}  // namespace

int assembly_data_length(const Assembly& assembly) {
  if (!assembly.have_header || assembly.header->size < HEADER_FILL_AT) return -1;
  // Low byte first: 0x00 followed by 0x02 gives 512.
  return assembly.header->bytes[HEADER_LENGTH_AT] | assembly.header->bytes[HEADER_LENGTH_AT + 1]
                                                        << 8;
}

double assembly_data_until(const Assembly& assembly) {
  return assembly.have_header ? assembly.header->end_at + GAP_BOUND * assembly.rate : -1;
}

void assembly_block(Assembly& assembly, const HeardBlock& block) {
  // A second header, or data whose leader began too late, sends the waiting header out alone
  // first, which keeps the recording's order and comes before copy_block overwrites the buffer.
  if (assembly.have_header &&
      (block.kind == BlockKind::header || leader_began(block) > assembly_data_until(assembly))) {
    deliver(assembly, assembly.header.get(), nullptr);
    assembly.have_header = false;
  }
  if (block.kind == BlockKind::header) {
    copy_block(*assembly.header, block);
    assembly.have_header = true;
    return;
  }
  deliver(assembly, assembly.have_header ? assembly.header.get() : nullptr, &block);
  assembly.have_header = false;
}

void assembly_finish(Assembly& assembly) {
  if (assembly.have_header) deliver(assembly, assembly.header.get(), nullptr);
  assembly.have_header = false;
}

}  // namespace tapetone::decode
