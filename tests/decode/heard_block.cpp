/*
 * Lays out a block's bytes from a program image and works out its times from their count alone,
 * with no audio made or read. Times are kept in samples inside a block and given in seconds
 * outside, so the result of data_after can go straight to data_heard.
 */
#include "heard_block.h"

#include <algorithm>

#include "signal/tape_format.h"

namespace tapetone::test {

namespace {

// A block of `bytes`, its leader from `seconds` on, its bits from where the
// leader closes, 12 cycles of a bit on average.
std::unique_ptr<decode::HeardBlock> heard(decode::BlockKind kind, const Bytes& bytes,
                                          double seconds) {
  auto b = std::make_unique<decode::HeardBlock>();
  b->kind = kind;
  b->end = decode::BlockEnd::complete;
  b->period = 2 * LONG_HALF;
  b->leader_at = seconds * BLOCK_RATE;
  b->start_at = b->leader_at + (LEADER_CYCLES + 1) * b->period;
  b->size = int(bytes.size());
  // The two count bytes are included: a payload of 40 gives 42. A header gets -1 instead.
  b->expected = kind == decode::BlockKind::data ? b->size : -1;
  // Each bit takes 0.75 of a period whatever its value, so the end is an average: it depends on
  // the size, not the content.
  b->end_at = b->start_at + double(bytes.size()) * BITS_PER_BYTE * 0.75 * b->period;
  std::copy(bytes.begin(), bytes.end(), b->bytes);
  return b;
}

}  // namespace

std::unique_ptr<decode::HeardBlock> header_heard(const Bytes& image, double seconds) {
  Bytes bytes(LEAD_IN, LEAD_IN + HEADER_NAME_AT);
  // An image that stops short of the fill gives zeros here.
  for (int k = HEADER_NAME_AT; k < HEADER_FILL_AT; ++k)
    bytes.push_back(size_t(k) < image.size() ? image[size_t(k)] : 0);
  bytes[HEADER_ZERO_AT] = 0;
  bytes.resize(HEADER_BLOCK_SIZE, FILL);
  return heard(decode::BlockKind::header, bytes, seconds);
}

std::unique_ptr<decode::HeardBlock> data_heard(const Bytes& image, double seconds) {
  // Low byte first: 0x28, 0x01 give 296. The image must hold that many payload bytes.
  const int length = image[HEADER_LENGTH_AT] | image[HEADER_LENGTH_AT + 1] << 8;
  Bytes bytes = {COUNTLOW(length), COUNTHIGH(length)};
  bytes.insert(bytes.end(), image.begin() + IMAGE_PAYLOAD_AT,
               image.begin() + IMAGE_PAYLOAD_AT + length);
  return heard(decode::BlockKind::data, bytes, seconds);
}

double block_end(const decode::HeardBlock& block) {
  return block.end_at / BLOCK_RATE;
}

double data_after(const decode::HeardBlock& header) {
  return block_end(header) + double(GAP_RUNS) * GAP_RUN / BLOCK_RATE;
}

}  // namespace tapetone::test
