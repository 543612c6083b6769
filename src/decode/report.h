// What the user sees of a program: the image's file name, a line of the table,
// or a JSON object.
#pragma once

#include <string>

#include "decode/program.h"

namespace tapetone::decode {

// The file name stem of a tape name: trailing spaces and zero bytes dropped,
// every byte outside A-Z a-z 0-9 . _ - replaced by '_', "noname" when empty.
std::string file_stem(const uint8_t (&name)[NAME_SIZE]);

// The table's lines for a program written as `file`: time, name (control and
// non-ASCII bytes as '?'), start address, length, verdict, file, then each
// problem on a line of its own. Every line ends with '\n'.
std::string table_lines(const Program& program, const std::string& file);

// One JSON object on one line, ending with '\n'.
std::string json_line(const Program& program, const std::string& file);

}  // namespace tapetone::decode
