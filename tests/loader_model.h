// A model of the machine's tape loader, written from the signal's description and
// independent of the encoder: it hears a WAV file as runs of low and high level
// and gives back the blocks it carries, or says where the signal breaks the rules.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tapetone::test {

struct Tape {
  std::vector<uint8_t> header;    // the header block's 255 bytes
  uint8_t count[2] = {0, 0};      // the data block's two count bytes
  std::vector<uint8_t> payload;   // as many bytes as the header's length field says
  int leader_cycles[2] = {0, 0};  // long cycles of each leader before its closing short one
  int gap_samples = 0;            // low samples between header block and second leader's tone
};

struct Heard {
  bool ok = false;
  std::string error;  // where and how the signal breaks the rules
  Tape tape;
};

Heard hear(std::span<const uint8_t> wav);

}  // namespace tapetone::test
