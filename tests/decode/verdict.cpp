#include "verdict.h"

#include "decode/core/decoder.h"
#include "signal/tape_format.h"

namespace tapetone::test {

std::vector<decode::Program> hear_samples(const std::vector<float>& samples, int rate) {
  std::vector<decode::Program> programs;
  auto decoder =
      decode::decoder_new(rate, 1, decode::Channel::automatic, [&](const decode::Program& p) {
        programs.push_back(p);
        return true;
      });
  decode::decoder_feed(*decoder, samples.data(), int64_t(samples.size()));
  decode::decoder_finish(*decoder);
  return programs;
}

std::string broken_promise(const decode::Program& p, const Bytes& expected) {
  auto named = [&](size_t k) {
    for (const decode::Problem& q : p.problems)
      if (k >= size_t(q.from) && k < size_t(q.to)) return true;
    return false;
  };
  if (p.ok != p.problems.empty()) return "ok disagrees with the problems";
  std::string said;
  for (const decode::Problem& q : p.problems)
    said += "; " + q.what + " " + std::to_string(q.from) + "-" + std::to_string(q.to);
  if (p.ok && p.image != expected) {
    std::string diff;
    for (size_t k = 0; k < std::min(p.image.size(), expected.size()); ++k)
      if (p.image[k] != expected[k])
        diff += " " + std::to_string(k) + ":" + std::to_string(p.image[k]) + "/" +
                std::to_string(expected[k]);
    return "ok with wrong bytes" + diff + " sizes " + std::to_string(p.image.size()) + " " +
           std::to_string(expected.size());
  }
  if (p.ok) return "";
  const size_t common = std::min(p.image.size(), expected.size());
  for (size_t k = 0; k < common; ++k)
    if (p.image[k] != expected[k] && !named(k))
      return "byte " + std::to_string(k) + " wrong outside the named ranges" + said;
  if (p.image.size() != expected.size() &&
      !(named(HEADER_LENGTH_AT) || named(HEADER_LENGTH_AT + 1)))
    return "length wrong outside the named ranges" + said;
  return "";
}

}  // namespace tapetone::test
