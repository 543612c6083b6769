// Writing an image without ever replacing a file: the bytes go to a temporary
// file in the target folder first, which is then linked under the first free
// name and removed, so nothing half-written is left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapetone::decode {

// Writes `bytes` into `dir` as STEM SUFFIX, or STEM-2 SUFFIX, STEM-3 SUFFIX, ...,
// the first name not taken. On success gives true and the path in `written`
// (`dir` "." left out); on failure false and "PATH: reason" in `error`.
bool write_image(const std::string& dir, const std::string& stem, const std::string& suffix,
                 const std::vector<uint8_t>& bytes, std::string& written, std::string& error);

}  // namespace tapetone::decode
