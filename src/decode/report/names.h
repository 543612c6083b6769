// The names of a run's images, as the command line and the page give them:
// a stem from the tape name, ".bin" or ".damaged.bin", and a number where the
// name is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "signal/tape_format.h"

namespace tapetone::decode {

// The file name stem of a tape name: trailing spaces and zero bytes dropped,
// every byte outside A-Z a-z 0-9 . _ - replaced by '_', "noname" when empty;
// a '.' or '-' at the start becomes '_' (no hidden file, no option), and so
// does the '.' of a ".damaged" at the end, which only a damaged image's name has.
std::string file_stem(const uint8_t (&name)[NAME_SIZE]);

// The suffix of a program's image: ".bin" when ok, ".damaged.bin" when damaged.
const char* image_suffix(bool ok);

// The names given in one run: the last number given to each STEM SUFFIX (1
// for STEM SUFFIX itself), so that many programs of one name try each number
// once, and every name given.
struct ImageNames {
  std::unordered_map<std::string, int> last;
  std::unordered_set<std::string> given;
};

// The next free name for STEM SUFFIX: STEM SUFFIX, STEM-2 SUFFIX, STEM-3
// SUFFIX, ..., the first after the last one given that was not given in this
// run (a name like GAME-2 may also be the second GAME) and that `taken` does
// not refuse (a file of that name exists, say). It counts as given.
std::string next_image_name(ImageNames& names, const std::string& stem, const std::string& suffix,
                            const std::function<bool(const std::string&)>& taken);

}  // namespace tapetone::decode
