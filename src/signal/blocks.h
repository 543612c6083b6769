// The tape blocks: leader, header block (name, start address, length), gap,
// leader, data block (two count bytes and the payload), and the progress line.
// Also the whole conversion of an image's bytes into the WAV file's bytes, which
// needs no file: the command line and the web page both make their files here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "signal/tape_format.h"

namespace tapetone {

// The image's start address and payload length, 0 to 65535 each.
extern int32_t POCETNA;
extern int32_t DULJINA;

// Takes the progress line at the point of the conversion where a run prints it
// (the header block's fields laid out, its fill bytes not yet), with the routine,
// line and file that hand it over, for the report of a failure to print it.
using ProgressSink = void (*)(const std::string& line, const char* routine, unsigned at,
                              const char* file);

// Takes the start address and length from BIN, appends the first leader and the
// header block, and gives the progress line to `progress` (none: nobody takes
// it); returns the line.
std::string BINARYBLOKHEADER(ProgressSink progress);

// Puts `image` into BIN (only its first BIN_SIZE bytes; the rest of BIN is zero)
// and appends the whole tape image to BUF, from the first leader to the last
// payload byte. When `image` is BIN itself (a run loads its file there), BIN is
// used as it is. Returns the progress line.
std::string BINARYWRITEDATA(std::span<const uint8_t> image, ProgressSink progress);

// The 31-byte progress line for a name, start address and length; no line end.
std::string PROGRESSLINE(const std::string& name, int32_t start, int32_t length);

// A conversion: the WAV file's bytes (in BUF) and the progress line.
struct Conversion {
  std::span<const uint8_t> wav;
  std::string line;
};

// The conversion without files: lays out the WAV file of `image` (as for
// BINARYWRITEDATA) in BUF from offset 0, with its sizes patched and I at its end.
// BUF must have been taken for the run. The WAV bytes stay valid until the next
// conversion.
Conversion CONVERT(std::span<const uint8_t> image, ProgressSink progress = nullptr);

}  // namespace tapetone
