/*
 * Writes a number in hexadecimal by collecting its digits from the lowest up and then appending
 * them in reverse.
 */
#include "runtime/text.h"

namespace tapetone {

std::string hex_text(uint64_t value, int min_digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char reversed[16];
  int n = 0;
  // Runs once even for 0, which gives "0"; 0x1F with min_digits 4 collects F and 1, then gives
  // "001F".
  do {
    reversed[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string text;
  for (int k = n; k < min_digits; ++k) text += '0';
  while (n > 0) text += reversed[--n];
  return text;
}

}  // namespace tapetone
