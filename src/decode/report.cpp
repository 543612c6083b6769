/*
 * Turns a decoded program into text returned as strings: a file name stem, table lines or one JSON
 * object. The table and the JSON read the same Program and list its problems in stored order, but
 * the table shows unprintable name bytes as '?', while the JSON maps each byte to its own code
 * point so that none is lost. Problem ranges are offsets into the image, with the end one past the
 * last byte, and the table splits them into header and payload parts.
 */
#include "decode/report.h"

#include <algorithm>
#include <cstdio>

namespace tapetone::decode {

namespace {

constexpr const char* PROBLEM_INDENT = "              ";

// A byte string as the body of a JSON string; with `code_points` each byte is
// the code point of the same number, otherwise bytes from 0x80 pass unchanged.
std::string json_text(const uint8_t* bytes, size_t size, bool code_points) {
  std::string out;
  for (size_t k = 0; k < size; ++k) {
    const uint8_t b = bytes[k];
    // JSON allows neither a bare quote or backslash nor a control below 0x20 inside a string; 0x7F
    // is escaped along with them.
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7F) {
      char text[8];
      std::snprintf(text, sizeof text, "\\u%04X", b);
      out += text;
    } else if (b >= 0x80 && code_points) {
      // Two bytes of UTF-8 for a code point from 0x80 to 0xFF: E9 gives C3 A9.
      out += static_cast<char>(0xC0 | b >> 6);
      out += static_cast<char>(0x80 | (b & 0x3F));
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string json_text(const std::string& text) {
  return json_text(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

// The bytes a problem puts in doubt, for the table: "header bytes 5 to 15",
// "payload bytes 117 to 4000, addresses 8075-8FA0" (each to one past the last),
// or both where the range spans the two parts of the image.
std::string doubt_place(const Program& p, const Problem& problem) {
  char text[128];
  std::string out;
  if (problem.from < IMAGE_PAYLOAD_AT) {
    std::snprintf(text, sizeof text, "header bytes %d to %d", problem.from,
                  std::min(problem.to, IMAGE_PAYLOAD_AT));
    out = text;
  }
  if (problem.to > IMAGE_PAYLOAD_AT) {
    // A range that starts in the header enters the payload at 0, so one problem can yield both
    // parts.
    const int from = std::max(problem.from, IMAGE_PAYLOAD_AT) - IMAGE_PAYLOAD_AT;
    const int to = problem.to - IMAGE_PAYLOAD_AT;
    std::snprintf(text, sizeof text, "payload bytes %d to %d, addresses %04X-%04X", from, to,
                  static_cast<unsigned>(p.start + from), static_cast<unsigned>(p.start + to));
    out += (out.empty() ? "" : ", ") + std::string(text);
  }
  return out;
}

}  // namespace

std::string file_stem(const uint8_t (&name)[NAME_SIZE]) {
  // The size is counted back from the end of the fixed array, so only trailing padding goes. A
  // space inside the name stays and becomes '_': "MY GAME" gives MY_GAME.
  int size = NAME_SIZE;
  while (size > 0 && (name[size - 1] == ' ' || name[size - 1] == 0)) --size;
  std::string stem;
  for (int k = 0; k < size; ++k) {
    const uint8_t b = name[k];
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '.' || b == '_' || b == '-';
    stem += kept ? static_cast<char>(b) : '_';
  }
  return stem.empty() ? "noname" : stem;
}

std::string table_lines(const Program& p, const std::string& file) {
  std::string name;
  for (uint8_t b : p.name) name += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
  char line[160];
  std::snprintf(line, sizeof line, "  %s  \"%s\"  %04X  %04X  %-7s  ",
                clock_text(p.offset, 1).c_str(), name.c_str(), static_cast<unsigned>(p.start),
                static_cast<unsigned>(p.length), p.ok ? "ok" : "damaged");
  // The file name is appended outside the buffer, so the 160 bytes of line do not limit its
  // length.
  std::string out = line + file + "\n";
  for (const Problem& problem : p.problems)
    out += PROBLEM_INDENT + problem.what + " at " + clock_text(problem.at) + ": " +
           doubt_place(p, problem) + "\n";
  return out;
}

std::string json_line(const Program& p, const std::string& file) {
  char number[64];
  std::string out = "{\"offset\": ";
  // The buffer is reused for each decimal figure, so its text must be appended to out before the
  // next snprintf.
  std::snprintf(number, sizeof number, "%.3f", p.offset);
  out += number;
  out += ", \"name\": \"" + json_text(p.name, NAME_SIZE, true) + "\"";
  out += ", \"start\": " + std::to_string(p.start);
  out += ", \"length\": " + std::to_string(p.length);
  out += std::string(", \"status\": \"") + (p.ok ? "ok" : "damaged") + "\"";
  out += ", \"file\": \"" + json_text(file) + "\", \"problems\": [";
  for (size_t k = 0; k < p.problems.size(); ++k) {
    const Problem& problem = p.problems[k];
    std::snprintf(number, sizeof number, "%.3f", problem.at);
    out += k ? ", " : "";
    // The range goes out as raw image offsets, not split or turned into addresses as in the table.
    out += "{\"what\": \"" + json_text(problem.what) + "\", \"at\": " + number +
           ", \"from\": " + std::to_string(problem.from) +
           ", \"to\": " + std::to_string(problem.to) + "}";
  }
  std::snprintf(number, sizeof number, "%.4f", p.speed);
  out += std::string("], \"speed\": ") + number + "}\n";
  return out;
}

}  // namespace tapetone::decode
