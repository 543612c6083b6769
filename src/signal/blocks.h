// The tape blocks: leader, header block (name, start address, length), gap,
// leader, data block (two count bytes and the payload), and the progress line.
#pragma once

#include <cstdint>
#include <string>

#include "signal/tape_format.h"

namespace tapetone {

// The image's start address and payload length, 0 to 65535 each.
extern int32_t POCETNA;
extern int32_t DULJINA;

// Loads the input image from FINAME and appends the whole tape image to BUF.
void BINARYWRITEDATA();

// Appends the tape image of the image already in BIN: everything
// BINARYWRITEDATA does after loading.
void WRITETAPE();

// Takes the start address and length from BIN, appends the first leader and the
// header block, sets NAZIV to the ten name bytes and prints the progress line.
void BINARYBLOKHEADER();

// The 31-byte progress line for a name, start address and length; no line end.
std::string PROGRESSLINE(const std::string& name, int32_t start, int32_t length);

}  // namespace tapetone
