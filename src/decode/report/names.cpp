/*
 * Makes image file names from a stem cleaned out of the tape name, a suffix for the verdict, and a
 * number when that pair is already used. ImageNames carries the state between calls, so one object
 * must serve the whole run.
 */
#include "decode/report/names.h"

namespace tapetone::decode {

std::string file_stem(const uint8_t (&name)[NAME_SIZE]) {
  int size = NAME_SIZE;
  while (size > 0 && (name[size - 1] == ' ' || name[size - 1] == 0)) --size;
  std::string stem;
  for (int k = 0; k < size; ++k) {
    const uint8_t b = name[k];
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '.' || b == '_' || b == '-';
    stem += kept ? static_cast<char>(b) : '_';
  }
  if (stem.empty()) return "noname";
  if (stem[0] == '.' || stem[0] == '-') stem[0] = '_';
  // ".damaged" in any case, as a file system that ignores case would see it.
  const std::string mark = ".damaged";
  if (stem.size() >= mark.size()) {
    const size_t at = stem.size() - mark.size();
    bool same = true;
    for (size_t k = 0; k < mark.size(); ++k)
      same = same && (stem[at + k] | 0x20) == (mark[k] | 0x20);
    if (same) stem[at] = '_';
  }
  return stem;
}

const char* image_suffix(bool ok) {
  return ok ? ".bin" : ".damaged.bin";
}

std::string next_image_name(ImageNames& names, const std::string& stem, const std::string& suffix,
                            const std::function<bool(const std::string&)>& taken) {
  // A new entry starts at 0, so the first try is n = 1, the name without a number; later calls
  // resume after the last number given.
  int& last = names.last[stem + suffix];
  for (int n = last + 1;; ++n) {
    const std::string name = n == 1 ? stem + suffix : stem + "-" + std::to_string(n) + suffix;
    if (names.given.count(name) || taken(name)) continue;
    last = n;
    names.given.insert(name);
    return name;
  }
}

}  // namespace tapetone::decode
