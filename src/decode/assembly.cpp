/*
 * Pairs blocks by holding back at most one header until the next block shows whether its data
 * followed. Blocks must arrive in recording order, and assembly_finish comes last to release a
 * header still held. Once the sink returns false, later programs are dropped without being built.
 */
#include "decode/assembly.h"

#include <cstring>

namespace tapetone::decode {

namespace {

// Hands a program on, unless decoding has stopped.
void deliver(Assembly& assembly, const HeardBlock* header, const HeardBlock* data) {
  if (assembly.stopped) return;
  if (!assembly.sink(make_program(header, data, assembly.rate))) assembly.stopped = true;
}

// Copies the parts of a block that were heard.
void copy_block(HeardBlock& to, const HeardBlock& from) {
  to.kind = from.kind;
  to.end = from.end;
  to.leader_at = from.leader_at;
  to.end_at = from.end_at;
  to.period = from.period;
  to.size = from.size;
  to.doubtful = from.doubtful;
  std::memcpy(to.doubt_at, from.doubt_at, sizeof to.doubt_at);
  // Bytes past `size` keep whatever an earlier header left there, so readers must stay below
  // `size`.
  std::memcpy(to.bytes, from.bytes, static_cast<size_t>(from.size));
}

}  // namespace

int assembly_data_length(const Assembly& assembly) {
  if (!assembly.have_header || assembly.header->size < HEADER_FILL_AT) return -1;
  // Low byte first: 0x10 then 0x27 gives 0x2710, or 10000.
  return assembly.header->bytes[HEADER_LENGTH_AT] | assembly.header->bytes[HEADER_LENGTH_AT + 1]
                                                        << 8;
}

void assembly_block(Assembly& assembly, const HeardBlock& block) {
  if (block.kind == BlockKind::header) {
    // The waiting header's data block never came; hand it on before the copy overwrites it.
    if (assembly.have_header) deliver(assembly, assembly.header.get(), nullptr);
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
