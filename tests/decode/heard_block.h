// Blocks as the reader hands them on, made by hand for the tests of what comes
// after it: a header block and a data block of a program, clean, placed on a
// recording at 44,100 Hz, for a row to change.
#pragma once

#include <memory>

#include "decode/core/program.h"
#include "util.h"

namespace tapetone::test {

// Samples a second of the blocks made here.
constexpr double BLOCK_RATE = 44100;

// The header block of `image` (its name, address and length), its leader
// heard from `seconds` on at nominal speed, read clean to its last byte.
std::unique_ptr<decode::HeardBlock> header_heard(const Bytes& image, double seconds);

// The data block of `image`: its count bytes and payload, the same.
std::unique_ptr<decode::HeardBlock> data_heard(const Bytes& image, double seconds);

// Where a block heard from `seconds` on ends (seconds), and where the data
// block of a header so heard begins its leader on tape.
double block_end(const decode::HeardBlock& block);
double data_after(const decode::HeardBlock& header);

}  // namespace tapetone::test
