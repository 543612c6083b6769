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

// The program that one line of tapetone-decode's JSON tells (its verdict and
// its problems with their bytes), with `image`, the file written for it: so
// the promise is checked on what a run hands its user.
decode::Program program_of_json(const std::string& line, const Bytes& image);

// The file that a line of tapetone-decode's JSON names (its path as written).
std::string file_of_json(const std::string& line);

}  // namespace tapetone::test
