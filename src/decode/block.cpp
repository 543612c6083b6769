/*
 * Turns a heard header block, data block or both into a program: the image bytes and a list of
 * problems in words. make_program settles the length first, because the image size, the payload
 * copy and the check of the count bytes all depend on it. The helpers append to one shared list,
 * and a program is ok only if that list stays empty.
 */
#include "decode/block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tapetone::decode {

namespace {

// Two-digit upper-case hexadecimal of a byte.
std::string hex2(unsigned b) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", b & 0xFF);
  return text;
}

// The 16-bit little-endian value at `at` of a heard block.
int32_t word_at(const HeardBlock& block, int at) {
  return block.bytes[at] | block.bytes[at + 1] << 8;
}

// The problems of one block: doubtful cycles, and how it ended if it did not
// end whole. `what` names the part for the user: "header" or "data".
void block_problems(const HeardBlock& block, const char* what, int into, double rate,
                    std::vector<std::string>& problems) {
  // `doubtful` can exceed the times kept: with 5 doubtful cycles, three are listed and the next
  // message says 2 more.
  const int shown = std::min(block.doubtful, DOUBT_TIMES);
  for (int k = 0; k < shown; ++k)
    problems.push_back("cycle out of tolerance at " + clock_text(block.doubt_at[k] / rate));
  if (block.doubtful > shown)
    problems.push_back(std::to_string(block.doubtful - shown) + " more cycles out of tolerance");
  // `into` is negative when a data block broke off inside its count bytes; it is then shown as 0.
  const std::string bytes_into = std::to_string(std::max(0, into)) + " bytes into the " + what;
  if (block.end == BlockEnd::lost)
    problems.push_back("signal lost at " + clock_text(block.end_at / rate) + ", " + bytes_into);
  if (block.end == BlockEnd::recording_ends) problems.push_back("recording ends " + bytes_into);
}

// The problems of the header block's own bytes: sync bytes, block type, fill.
void header_problems(const HeardBlock& header, std::vector<std::string>& problems) {
  const uint8_t expected[] = {SYNC, SYNC, SYNC, SYNC, BLOCK_TYPE};
  // Only the bytes heard are compared, so a header cut short is not also reported for the bytes it
  // lacks.
  const int head = std::min(header.size, HEADER_NAME_AT);
  if (!std::equal(header.bytes, header.bytes + head, expected)) {
    std::string heard;
    for (int k = 0; k < head; ++k) {
      if (k) heard += ' ';
      heard += hex2(header.bytes[k]);
    }
    problems.push_back("block begins " + heard + ", not 1B 1B 1B 1B 4F");
  }
  int wrong = 0;
  int first = 0;
  for (int k = HEADER_FILL_AT; k < header.size; ++k) {
    if (header.bytes[k] == FILL) continue;
    if (wrong++ == 0) first = k;
  }
  if (wrong == 1)
    problems.push_back("fill byte at position " + std::to_string(first) + " is " +
                       hex2(header.bytes[first]) + ", not 20");
  if (wrong > 1)
    problems.push_back(std::to_string(wrong) + " fill bytes are not 20, the first at position " +
                       std::to_string(first));
}

}  // namespace

// Rounds once, to whole ticks, before splitting into fields, so a carry reaches the minutes:
// 59.9996 with three decimals becomes 60000 ticks and prints 00:01:00.000. Negative times print as
// zero.
std::string clock_text(double seconds, int decimals) {
  decimals = std::clamp(decimals, 0, 6);
  long long unit = 1;
  for (int k = 0; k < decimals; ++k) unit *= 10;
  const double limit = 1e12;  // hours enough for any recording
  // With at most six decimals, the limit keeps the product near 1e18, which fits a long long.
  const auto ticks = static_cast<long long>(
      std::floor(std::min(limit, std::max(0.0, seconds)) * static_cast<double>(unit) + 0.5));
  const long long whole = ticks / unit;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                whole % 60);
  std::string out = text;
  if (decimals > 0) {
    std::string part = std::to_string(ticks % unit);
    // Restores leading zeros: 5 ticks at three decimals become .005.
    out += "." + std::string(static_cast<size_t>(decimals) - part.size(), '0') + part;
  }
  return out;
}

Program make_program(const HeardBlock* header, const HeardBlock* data, double rate) {
  Program p;
  const HeardBlock& first = header ? *header : *data;
  p.offset = first.leader_at / rate;
  // The length a long cycle would have at nominal speed, in samples of this recording. A heard
  // period half as long gives speed 2; without a period the speed stays 1.
  const double nominal = 2.0 * LONG_HALF * rate / SAMPLE_RATE;
  p.speed = first.period > 0 ? nominal / first.period : 1.0;

  // The header's length is used only if the header was heard up to its fill bytes; otherwise the
  // data block's count bytes supply it, and failing both it stays 0.
  const bool length_heard = header && header->size >= HEADER_FILL_AT;
  if (length_heard) {
    p.length = word_at(*header, HEADER_LENGTH_AT);
    p.start = word_at(*header, HEADER_START_AT);
  } else if (data && data->size >= COUNT_BYTES) {
    p.length = COUNTLENGTH(data->bytes[0], data->bytes[1]);
  }
  // Zeroed at full size first, so whatever was not heard stays zero.
  p.image.assign(IMAGE_PAYLOAD_AT + static_cast<size_t>(p.length), 0);
  if (header) {
    std::copy_n(header->bytes, std::min(header->size, HEADER_BLOCK_SIZE), p.image.begin());
  } else {
    // No header was heard: only the length the count bytes give, so that the
    // image still converts to a signal with this data block.
    p.image[HEADER_LENGTH_AT] = static_cast<uint8_t>(p.length & 0xFF);
    p.image[HEADER_LENGTH_AT + 1] = static_cast<uint8_t>(p.length >> 8);
  }
  std::copy_n(p.image.begin() + HEADER_NAME_AT, NAME_SIZE, p.name);
  // Payload beyond the settled length is dropped, which keeps the copy inside the image; a shorter
  // payload leaves zeros at the end.
  if (data && data->size > COUNT_BYTES)
    std::copy_n(data->bytes + COUNT_BYTES, std::min(data->size - COUNT_BYTES, p.length),
                p.image.begin() + IMAGE_PAYLOAD_AT);

  if (header) {
    block_problems(*header, "header", header->size, rate, p.problems);
    header_problems(*header, p.problems);
  } else {
    p.problems.push_back("data block without a header");
  }
  if (data) {
    block_problems(*data, "data", data->size - COUNT_BYTES, rate, p.problems);
    // Compared only when the length came from the header; otherwise it was derived from these same
    // count bytes.
    if (length_heard && data->size >= COUNT_BYTES &&
        (data->bytes[0] != COUNTLOW(p.length) || data->bytes[1] != COUNTHIGH(p.length))) {
      char text[80];
      std::snprintf(text, sizeof text, "count bytes %02X %02X disagree with length %04X",
                    data->bytes[0], data->bytes[1], static_cast<unsigned>(p.length));
      p.problems.push_back(text);
    }
  } else {
    p.problems.push_back("no data block after the header");
  }
  p.ok = p.problems.empty();
  return p;
}

}  // namespace tapetone::decode
