// What a verdict promises, checked: a program is ok and exact, or damaged with
// every byte that differs inside a range its problems name.
#pragma once

#include <string>
#include <vector>

#include "decode/core/program.h"
#include "util.h"

namespace tapetone::test {

// The programs the decoder's core hears in mono samples at `rate`.
std::vector<decode::Program> hear_samples(const std::vector<float>& samples, int rate = 44100);

// What breaks the promise for program `p` heard from a tape whose image heard
// clean is `expected` (a length that differs must lie in the length field's
// ranges); empty when it holds.
std::string broken_promise(const decode::Program& p, const Bytes& expected);

}  // namespace tapetone::test
