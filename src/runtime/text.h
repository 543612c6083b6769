// Text operations: byte strings with a length, which may hold byte 0 anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tapetone {

// Upper-case hexadecimal digits of `value`, zero-filled on the left to at least
// `min_digits`; nothing is cut.
std::string hex_text(uint64_t value, int min_digits);

// The same for a 32-bit signed value; a negative one shows its two's complement.
inline std::string hex_text(int32_t value, int min_digits) {
  return hex_text(static_cast<uint64_t>(static_cast<uint32_t>(value)), min_digits);
}

// The first `count` bytes of `text`: all of it when count exceeds its length,
// nothing when count is 0 or less.
inline std::string leading_part(std::string_view text, int64_t count) {
  if (count <= 0) return {};
  return std::string(text.substr(0, static_cast<size_t>(count)));
}

// The number of bytes of `text`.
inline int64_t length(std::string_view text) {
  return static_cast<int64_t>(text.size());
}

}  // namespace tapetone
