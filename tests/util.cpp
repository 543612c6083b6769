/*
 * Shared support for the tests: it builds input images, runs conversions in memory or through the
 * program, and judges the results. The expected size and tape contents are worked out here from
 * the image alone, so they check the converter without using its code. File helpers take UTF-8
 * paths, and the report parsers check a failure report line by line before handing back its
 * message.
 */
#include "util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "converter/driver.h"
#include "loader_model.h"
#include "signal/blocks.h"
#include "signal/wav.h"

namespace tapetone::test {

namespace {

// A path from its UTF-8 text, whatever the platform's own encoding of names.
std::filesystem::path fs_path(const std::string& path) {
  // A char8_t string tells the path class that the text is UTF-8; a plain string would be read in
  // the platform's own encoding.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(fs_path(path), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open as well as a failed write, since both leave the stream in a
  // failed state.
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(fs_path(path), std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Looks at the link itself, not at its target, so a dangling link exists. An error counts as
// absent.
bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(fs_path(path), ignored));
}

uint32_t crc32(const Bytes& bytes) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight steps of the reflected polynomial, lowest bit first, give the table entry for one byte
    // value.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Size 0 means just large enough for the payload, which starts at 258. Any other size must be at
// least 20, because the fields up to byte 19 are stored without a check; a payload that does not
// fit is cut. The length field is independent of the payload, so an image can claim more bytes
// than it holds.
Bytes make_image(const std::string& name10, int start, int length, const Bytes& payload,
                 size_t size) {
  Bytes image(size ? size : 258 + payload.size(), 0);
  for (size_t k = 0; k < name10.size() && k < 10; ++k) image[5 + k] = uint8_t(name10[k]);
  image[16] = uint8_t(start & 0xFF);
  image[17] = uint8_t(start >> 8);
  image[18] = uint8_t(length & 0xFF);
  image[19] = uint8_t(length >> 8);
  for (size_t k = 0; k < payload.size() && 258 + k < image.size(); ++k) image[258 + k] = payload[k];
  return image;
}

const Bytes kExample = make_image("ABCDEFGHIJ", 0x1234, 3, {0x00, 0xFF, 0x55});
const std::string kProgress = "Saving \"ABCDEFGHIJ\" O 1234 0003";

// Must follow kExample and kProgress, which it copies: objects in one source file are initialized
// in the order of their definitions.
const WorkedExample kWorkedExamples[2] = {
    {kExample, 0xDEB24887u, 433400, kProgress},
    {{}, 0xD22373E9u, 432280, "Saving \"" + std::string(10, '\0') + "\" O 0000 0000"},
};

// Each bit costs 16 samples and a set bit 16 more, so a payload byte costs 128 plus 16 for each
// one in it. The constant holds the fixed part: 44 header bytes, two leaders of 196,656, the gap
// of 1,900, 257 header and count bytes at 128, and 256 set bits that are the same for every image.
// The worked example has 3 payload bytes and 48 further ones: 432,248 + 384 + 768 = 433,400.
size_t expected_wav_size(const Bytes& image) {
  auto at = [&](size_t k) -> unsigned { return k < image.size() && k < 32768 ? image[k] : 0; };
  const unsigned length = at(18) | at(19) << 8;
  size_t ones = 0;
  for (size_t k = 5; k < 15; ++k) ones += __builtin_popcount(at(k));
  for (size_t k = 16; k < 20; ++k) ones += __builtin_popcount(at(k));
  // The mask drops the carry: a low byte of 0xFF becomes 0 and adds no set bits.
  ones += __builtin_popcount(((length & 0xFF) + 1) & 0xFF);
  ones += __builtin_popcount(((length >> 8) + 1) & 0xFF);
  for (size_t k = 258; k < 258 + length; ++k) ones += __builtin_popcount(at(k));
  return 432248 + 128 * size_t{length} + 16 * ones;
}

std::span<const uint8_t> convert_in_memory(std::span<const uint8_t> image) {
  BUF_INIT();
  return CONVERT(image, PRINTPROGRESS).wav;
}

// A cycle is a low half and then a high half of equal length, so L takes 32 samples and S takes
// 16.
Bytes cycles(const std::string& pattern) {
  Bytes samples;
  for (char c : pattern) {
    const size_t half = c == 'L' ? 16 : 8;
    samples.insert(samples.end(), half, 0);
    samples.insert(samples.end(), half, 240);
  }
  return samples;
}

// Text after the last CR LF becomes a line of its own, but a final CR LF adds no empty one:
// "a\r\n\r\n" gives "a" and "".
std::vector<std::string> report_lines(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = err.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(err.substr(start, end - start));
  if (start < err.size()) lines.push_back(err.substr(start));
  return lines;
}

namespace {

bool is_address(std::string_view text) {
  return text.size() == 16 && text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

bool is_header_line(std::string_view line) {
  const std::string_view lead = "An unhandled exception occurred at $";
  return line.starts_with(lead) && line.size() == lead.size() + 17 &&
         is_address(line.substr(lead.size(), 16)) && line.ends_with(":");
}

}  // namespace

// Accepts a bare address, or an address followed by routine, line number and file. The outputs are
// set only for the second form; after a bare address they keep their old values.
bool is_trace_line(std::string_view line, std::string* routine, std::string* file) {
  if (!line.starts_with("  $") || line.size() < 19 || !is_address(line.substr(3, 16))) return false;
  std::string_view rest = line.substr(19);
  if (rest.empty()) return true;
  const size_t comma = rest.find(",  line ");
  const size_t of = rest.find(" of ");
  if (!rest.starts_with("  ") || comma == std::string_view::npos || of == std::string_view::npos)
    return false;
  const std::string_view number = rest.substr(comma + 8, of - comma - 8);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  if (routine) *routine = std::string(rest.substr(2, comma - 2));
  if (file) *file = std::string(rest.substr(of + 4));
  return true;
}

std::string report_message(const RunResult& r) {
  const std::vector<std::string> lines = report_lines(r.err);
  const auto malformed = [&](const std::string& what) {
    return "no failure report (" + what + "):\n" + r.err;
  };
  if (lines.size() < 4) return malformed("fewer than four lines");
  if (!is_header_line(lines[0])) return malformed("line 1");
  // The last line is left out because it must be the empty one, which the ending check below
  // covers.
  for (size_t k = 2; k + 1 < lines.size(); ++k)
    if (!is_trace_line(lines[k])) return malformed("line " + std::to_string(k + 1));
  // Header and message, one trace line, up to 16 callers and the closing empty line: 20 at most.
  if (lines.size() > 2u + 1 + 16 + 1) return malformed("more than 16 callers");
  if (!r.err.ends_with("\r\n\r\n")) return malformed("no empty line at the end");
  return lines[1];
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fs_path(dir))) {
    const std::u8string name = e.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory iteration has no fixed order, so the names are sorted for comparison.
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run_tapetone(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(tapetone_exe(), args, options);
}

// Decodes the samples with the loader model and compares the parts with what the image calls for.
// It returns the first difference, or an empty text when there is none.
std::string tape_mismatch(std::span<const uint8_t> wav, const Bytes& image) {
  const Heard heard = hear(wav);
  if (!heard.ok) return "loader: " + heard.error;
  auto at = [&](size_t k) -> uint8_t { return k < image.size() && k < 32768 ? image[k] : 0; };
  const Tape& t = heard.tape;
  Bytes header = {0x1B, 0x1B, 0x1B, 0x1B, 0x4F};
  for (size_t k = 5; k < 15; ++k) header.push_back(at(k));
  header.push_back(0);
  for (size_t k = 16; k < 20; ++k) header.push_back(at(k));
  // The 20 bytes so far are filled up with 0x20 to the block's 255.
  header.resize(255, 0x20);
  if (t.header != header) return "header block differs";
  const unsigned length = at(18) | at(19) << 8;
  if (t.count[0] != uint8_t((length & 0xFF) + 1) || t.count[1] != uint8_t((length >> 8) + 1))
    return "count bytes differ";
  Bytes payload;
  for (size_t k = 258; k < 258 + length; ++k) payload.push_back(at(k));
  if (t.payload != payload) return "payload differs";
  if (t.leader_cycles[0] != 6145 || t.leader_cycles[1] != 6145) return "leader is not 6145 cycles";
  if (t.gap_samples != 1900) return "gap is not 1900 samples";
  return "";
}

}  // namespace tapetone::test
