/*
 * Gets programs either by running the decoder on samples or by rebuilding them from a line of
 * JSON; both have the same shape, so one check against the expected bytes serves both. That check
 * returns the first breach it finds as text, or an empty string. The JSON side searches for keys
 * instead of parsing, so it relies on the order and exact spacing of the fields in the line.
 */
#include "verdict.h"

#include <stdexcept>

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
  // Ranges are half-open: one from 3 to 5 names bytes 3 and 4.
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
    // Only the common length is compared here, so the sizes are added below for images where one
    // is merely cut short.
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
  // Bytes past the shorter image are not compared one by one; naming either byte of the length
  // field accounts for them all.
  if (p.image.size() != expected.size() &&
      !(named(HEADER_LENGTH_AT) || named(HEADER_LENGTH_AT + 1)))
    return "length wrong outside the named ranges" + said;
  return "";
}

namespace {

// The JSON string that begins at `at` (at its opening quote), unescaped, and
// where it ends (after its closing quote).
std::string json_string(const std::string& line, size_t& at) {
  if (at >= line.size() || line[at] != '"') throw std::runtime_error("no string in " + line);
  std::string out;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\') {
      out += line[at];
      continue;
    }
    const char c = line[++at];
    if (c == 'u') {
      out += static_cast<char>(std::stoi(line.substr(at + 1, 4), nullptr, 16));
      at += 4;
    } else {
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
  }
  ++at;
  return out;
}

// Where the value of `"key": ` lies in `line`, from `from` on.
size_t value_at(const std::string& line, const std::string& key, size_t from = 0) {
  const size_t at = line.find("\"" + key + "\": ", from);
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + line);
  // The 4 covers two quotes, the colon and the space.
  return at + key.size() + 4;
}

}  // namespace

decode::Program program_of_json(const std::string& line, const Bytes& image) {
  decode::Program p;
  p.image = image;
  // The program's own status comes before its problems; the copies' after.
  size_t at = value_at(line, "status");
  p.ok = json_string(line, at) == "ok";
  at = value_at(line, "problems");
  while (line.compare(at, 2, "[]") != 0 && line[at] != ']') {
    ++at;  // the '[' or the ','
    if (line[at] == ' ') ++at;
    decode::Problem q;
    size_t what = value_at(line, "what", at);
    q.what = json_string(line, what);
    // The search starts after the text just read, and the number ends at the first character that
    // cannot belong to it.
    q.at = std::stod(line.substr(value_at(line, "at", what)));
    q.from = std::stoi(line.substr(value_at(line, "from", what)));
    q.to = std::stoi(line.substr(value_at(line, "to", what)));
    p.problems.push_back(q);
    // Searching from the last field keeps a brace inside the text from ending the entry early;
    // this lands on the ',' or the ']'.
    at = line.find('}', value_at(line, "to", what)) + 1;
  }
  return p;
}

std::string file_of_json(const std::string& line) {
  size_t at = value_at(line, "file");
  return json_string(line, at);
}

}  // namespace tapetone::test
