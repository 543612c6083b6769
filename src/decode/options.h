// The command line of tapetone-decode: its options, the usage and the help.
#pragma once

#include <string>
#include <vector>

#include "decode/decoder.h"

namespace tapetone::decode {

struct Options {
  std::string dir;
  bool dir_given = false;
  bool json = false;
  bool list = false;
  Channel channel = Channel::automatic;
  std::vector<std::string> recordings;  // as given, "-" for standard input
};

// The options of the command line; help and version end the run with status 0,
// anything that does not fit with a message saying what and status 1.
Options options_parse(int argc, char** argv);

}  // namespace tapetone::decode
