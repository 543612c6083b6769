// The input image: the file named on the command line, loaded into the image
// buffer that the blocks read.
#pragma once

#include <string_view>

#include "signal/image_buffer.h"

namespace tapetone {

// Loads up to BIN_SIZE bytes of `path` into BIN: open, one block read, close.
// A shorter file leaves the rest of BIN zero; a longer one is read only that far.
// A failure ends the run with the failure report.
void LOADBIN(std::string_view path);

}  // namespace tapetone
