// The command line of tapetone-decode: its options, the usage and the help.
#pragma once

#include <string>
#include <vector>

#include "decode/core/decoder.h"

namespace tapetone::decode {

struct Options {
  std::string dir;
  bool dir_given = false;
  bool json = false;
  bool list = false;
  bool verbose = false;  // the table shows what the channel did to each program
  Channel channel = Channel::automatic;
  std::vector<std::string> recordings;  // as given, "-" for standard input
  bool devices = false;                 // list the input devices and end
  bool listen = false;                  // hear the sound card instead of recordings
  std::string device;                   // a part of the input device's name
  int rate = 0;                         // the rate to listen at, 0 for the device's
  double duration = -1;                 // seconds to listen, -1 until stopped
  std::string save;                     // the file that keeps what was heard
};

// The options of the command line; help and version end the run with status 0,
// anything that does not fit with a message saying what and status 1.
Options options_parse(int argc, char** argv);

}  // namespace tapetone::decode
