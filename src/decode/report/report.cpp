/*
 * Formats decoded programs for people and for machines: table lines, a summary, advice on what to
 * record again, and JSON objects. The table and JSON builders share small helpers for times,
 * paths, problem ranges and channel figures, and return strings without printing anything. Text
 * for the table passes through shown or a '?' substitution, text for JSON through json_text or
 * json_path, so raw controls reach neither. The one piece of state kept between calls is the
 * backslash setting that shown reads.
 */
#include "decode/report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tapetone::decode {

namespace {

// As wide as two spaces, a time such as 00:01:23.4 and two more spaces, so continuation lines
// begin under the name's opening quote.
constexpr const char* PROBLEM_INDENT = "              ";

// A byte string as the body of a JSON string; with `code_points` each byte is
// the code point of the same number, otherwise bytes from 0x80 pass unchanged.
std::string json_text(const uint8_t* bytes, size_t size, bool code_points) {
  std::string out;
  for (size_t k = 0; k < size; ++k) {
    const uint8_t b = bytes[k];
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7F) {
      // Holds the backslash, the u, four hex digits and the closing zero.
      char text[8];
      std::snprintf(text, sizeof text, "\\u%04X", b);
      out += text;
    } else if (b >= 0x80 && code_points) {
      // The top two bits go into the lead byte and the low six into the second: E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | b >> 6);
      out += static_cast<char>(0x80 | (b & 0x3F));
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// Bytes from 0x80 pass unchanged here because the text is taken to be UTF-8 already; mapping them
// as code points would encode them twice.
std::string json_text(const std::string& text) {
  return json_text(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

// The length of the valid UTF-8 character at `at` (1 to 4), or 0 when the
// bytes there are none: overlong forms, surrogates and code points past
// U+10FFFF are none.
int utf8_length(const std::string& text, size_t at) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = b(at);
  if (lead < 0x80) return 1;
  int size = 0;
  uint32_t code = 0;
  // C0 and C1 could only begin overlong forms, and F5 upward only code points past U+10FFFF, so
  // these leads fail at once along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is invalid; this check also keeps the loop below
  // from reading past the end.
  if (at + size > text.size()) return 0;
  for (int k = 1; k < size; ++k) {
    if ((b(at + k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (b(at + k) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by size. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong; ED A0 80 decodes to D800 and is refused as a surrogate.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return size;
}

// The path as the JSON field `field`, with `field`_hex after it when the path
// is not valid UTF-8 (see json_line).
std::string json_path(const std::string& field, const std::string& path) {
  std::string text;
  bool valid = true;
  for (size_t k = 0; k < path.size();) {
    const int size = utf8_length(path, k);
    if (size == 0) {
      // U+FFFD in UTF-8. Only one byte is skipped, so a valid character right after a bad byte is
      // still found.
      text += "\xEF\xBF\xBD";
      valid = false;
      ++k;
    } else if (size == 1) {
      text += json_text(path.substr(k, 1));
      ++k;
    } else {
      text.append(path, k, static_cast<size_t>(size));
      k += static_cast<size_t>(size);
    }
  }
  std::string out = "\"" + field + "\": \"" + text + "\"";
  if (valid) return out;
  out += ", \"" + field + "_hex\": \"";
  for (const char c : path) {
    char hex[3];
    // The cast keeps a char that is negative as a signed value from being widened to more than two
    // digits.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(c));
    out += hex;
  }
  return out + "\"";
}

// The bytes a problem puts in doubt, for the table, first and last both
// included: "header bytes 5-14", "payload bytes 117-3999, addresses
// 8075-8F9F", "payload byte 7, address 8007", or both parts where the range
// spans the two parts of the image.
std::string doubt_place(const Program& p, const Problem& problem) {
  char text[128];
  std::string out;
  if (problem.from < IMAGE_PAYLOAD_AT) {
    // problem.to is one past the last byte, so it is clipped to the header's end first and then
    // reduced by one.
    const int last = std::min(problem.to, IMAGE_PAYLOAD_AT) - 1;
    if (last == problem.from)
      std::snprintf(text, sizeof text, "header byte %d", last);
    else
      std::snprintf(text, sizeof text, "header bytes %d-%d", problem.from, last);
    out = text;
  }
  if (problem.to > IMAGE_PAYLOAD_AT) {
    // A range that begins in the header continues in the payload from 0. With from 7 and to 8,
    // counted from the payload's start, last is 7 as well, and the singular form is used.
    const int from = std::max(problem.from, IMAGE_PAYLOAD_AT) - IMAGE_PAYLOAD_AT;
    const int last = problem.to - 1 - IMAGE_PAYLOAD_AT;
    // Addresses wrap at 64K: start FFF0 plus offset 20 hex shows as 0010 rather than five digits.
    const unsigned first_address = static_cast<unsigned>(p.start + from) & 0xFFFF;
    const unsigned last_address = static_cast<unsigned>(p.start + last) & 0xFFFF;
    if (last == from)
      std::snprintf(text, sizeof text, "payload byte %d, address %04X", from, first_address);
    else
      std::snprintf(text, sizeof text, "payload bytes %d-%d, addresses %04X-%04X", from, last,
                    first_address, last_address);
    out += (out.empty() ? "" : ", ") + std::string(text);
  }
  return out;
}

}  // namespace

namespace {

// Shared by all calls of shown and kept without a lock, so it must not change while another thread
// is formatting.
bool backslash_doubled = true;

}  // namespace

void shown_doubles_backslashes(bool doubled) {
  backslash_doubled = doubled;
}

// Makes a byte string fit for one line of output: valid multibyte characters pass, while controls
// and bytes that are not UTF-8 become escapes. With backslashes doubled, a literal backslash in a
// name cannot be mistaken for the start of an escape.
std::string shown(const std::string& bytes) {
  std::string out;
  for (size_t k = 0; k < bytes.size();) {
    const uint8_t b = static_cast<uint8_t>(bytes[k]);
    int size = utf8_length(bytes, k);
    // U+0080 to U+009F: the C1 controls, C2 80 to C2 9F.
    if (size == 2 && b == 0xC2 && static_cast<uint8_t>(bytes[k + 1]) < 0xA0) size = 0;
    if (size > 1) {
      out.append(bytes, k, static_cast<size_t>(size));
      k += static_cast<size_t>(size);
      continue;
    }
    if (b == '\\') {
      out += backslash_doubled ? "\\\\" : "\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += static_cast<char>(b);
    }
    ++k;
  }
  return out;
}

// Rounds once, in units of the last decimal shown, before splitting into hours, minutes and
// seconds. So 59.96 with one decimal becomes 600 ticks and reads 00:01:00.0, never 00:00:60.0.
std::string clock_text(double seconds, int decimals) {
  decimals = std::clamp(decimals, 0, 6);
  long long unit = 1;
  for (int k = 0; k < decimals; ++k) unit *= 10;
  const double limit = 1e12;  // hours enough for any recording
  // Negative times count as 0, and so does NaN, because std::max returns its first argument when
  // the comparison fails. The limit times the largest unit is 1e18, which still fits in a long
  // long.
  const auto ticks = static_cast<long long>(
      std::floor(std::min(limit, std::max(0.0, seconds)) * static_cast<double>(unit) + 0.5));
  const long long whole = ticks / unit;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                whole % 60);
  std::string out = text;
  if (decimals > 0) {
    // Leading zeros are restored by hand: 5 ticks with three decimals must read .005.
    std::string part = std::to_string(ticks % unit);
    out += "." + std::string(static_cast<size_t>(decimals) - part.size(), '0') + part;
  }
  return out;
}

// damaged is counted within programs, so the ok figure is the difference.
std::string summary_line(int programs, int damaged) {
  return std::to_string(programs) + (programs == 1 ? " program: " : " programs: ") +
         std::to_string(programs - damaged) + " ok, " + std::to_string(damaged) + " damaged\n";
}

// Builds two parts: the programs worth recording again, either damaged or ok with a margin under
// LOW_MARGIN, and then the extremes of the channel figures over all programs that have them. The
// second part is left out when no program has known figures.
std::string health_lines(const std::vector<Program>& programs) {
  std::string out;
  char text[256];
  std::string again;
  for (const Program& p : programs) {
    const bool low = p.ok && p.margin < LOW_MARGIN;
    if (p.ok && !low) continue;
    std::string name;
    for (uint8_t b : p.name) name += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
    // Works on a copy because replay_text reads replay_from and replay_to, which are replaced
    // below for an ok program.
    Program place = p;
    if (p.ok) {
      // An ok program is played again whole: from its first leader to its end.
      place.replay_from = p.began;
      place.replay_to = p.end;
    }
    char verdict[48];
    if (p.ok)
      std::snprintf(verdict, sizeof verdict, "ok, margin %.2f", p.margin);
    else
      std::snprintf(verdict, sizeof verdict, "damaged");
    std::snprintf(text, sizeof text, "  %s  \"%s\"  %-16s  ", clock_text(p.offset, 1).c_str(),
                  name.c_str(), verdict);
    again += text + replay_text(place) + "\n";
  }
  // An empty list of programs also ends up here.
  if (again.empty()) {
    std::snprintf(text, sizeof text,
                  "record again: none (every program ok, none with a margin below %.0f)\n",
                  LOW_MARGIN);
    out += text;
  } else {
    out += "record again:\n" + again;
  }
  bool any = false, snr_known = false;
  double slow = 0, fast = 0, wow = 0, flutter = 0, low = 0, high = 0, snr = 0;
  for (const Program& p : programs) {
    const ChannelFigures& c = p.channel;
    if (!c.known) continue;
    // The first known figures seed both ends of the ranges; starting from 0 would make 0 the
    // slowest speed and, with levels below 0 dBFS, the highest level.
    if (!any) {
      slow = fast = c.speed;
      low = high = c.level;
    }
    any = true;
    slow = std::min(slow, c.speed);
    fast = std::max(fast, c.speed);
    wow = std::max(wow, c.wow);
    flutter = std::max(flutter, c.flutter);
    low = std::min(low, c.level);
    high = std::max(high, c.level);
    // The SNR is seeded apart from the rest, since the first known channel may have none.
    // snr_known must be updated after this line, or the first value would be compared with the
    // initial 0.
    if (c.snr_known) snr = snr_known ? std::min(snr, c.snr) : c.snr;
    snr_known = snr_known || c.snr_known;
  }
  if (!any) return out;
  std::snprintf(text, sizeof text,
                "the side: speed %.3f to %.3f, wow up to %.2f%%, flutter up to %.2f%%, ", slow,
                fast, wow, flutter);
  out += text;
  // A spread under half of the last printed digit is shown as a single level.
  if (high - low < 0.05)
    std::snprintf(text, sizeof text, "level %.1f dBFS, ", low);
  else
    std::snprintf(text, sizeof text, "level %.1f to %.1f dBFS, ", low, high);
  out += text;
  if (snr_known)
    std::snprintf(text, sizeof text, "SNR %.0f dB at worst\n", snr);
  else
    std::snprintf(text, sizeof text, "SNR not measured (no quiet before a leader)\n");
  return out + text;
}

std::string problem_text(const Program& p, const Problem& problem) {
  return problem.what + " at " + clock_text(problem.at) + ": " + doubt_place(p, problem);
}

std::string replay_text(const Program& p) {
  // Rounds outward to whole seconds so that the span covers the entire range: 61.7 to 95.2 gives
  // 00:01:01 to 00:01:36.
  return "play again from " + clock_text(std::floor(p.replay_from), 0) + " to " +
         clock_text(std::ceil(p.replay_to), 0);
}

std::string channel_text(const ChannelFigures& c) {
  char text[256];
  std::string out;
  std::snprintf(text, sizeof text, "speed %.3f (drift %+.2f%%), wow %.2f%%, flutter %.2f%%, ",
                c.speed, c.drift, c.wow, c.flutter);
  out += text;
  std::snprintf(text, sizeof text, "level %.1f dBFS", c.level);
  out += text;
  if (c.snr_known) {
    std::snprintf(text, sizeof text, ", SNR %.0f dB", c.snr);
    out += text;
  }
  if (c.clipped > 0) {
    // clipped is a share, not a percentage: 0.0025 prints as 0.25%.
    std::snprintf(text, sizeof text, ", %.2f%% at full scale", 100 * c.clipped);
    out += text;
  }
  out += c.inverted ? ", polarity inverted" : ", polarity normal";
  if (c.stereo) {
    if (!c.delay_known) {
      out += "; no delay measured between the channels";
    } else if (c.leads == 0) {
      out += "; channels in step";
    } else {
      // A negative leads means that the left channel is ahead, so the right is named as the one
      // behind; channel_json reads the sign the same way.
      std::snprintf(text, sizeof text, "; %s %.2f ms behind %s", c.leads < 0 ? "right" : "left",
                    c.delay_us / 1000, c.leads < 0 ? "left" : "right");
      out += text;
    }
    out += std::string(", bytes from ") +
           (c.track == TrackKind::sum ? "the sum" : track_name(c.track));
  }
  return out;
}

// Each key is present in every object, with null for what was not measured, so a consumer need not
// test for missing fields.
std::string channel_json(const ChannelFigures& c) {
  char text[320];
  std::snprintf(text, sizeof text,
                "{\"speed\": %.3f, \"drift\": %.2f, \"wow\": %.2f, \"flutter\": %.2f, "
                "\"level\": %.1f, \"snr\": ",
                c.speed, c.drift, c.wow, c.flutter, c.level);
  std::string out = text;
  if (c.snr_known) {
    std::snprintf(text, sizeof text, "%.1f", c.snr);
    out += text;
  } else {
    out += "null";
  }
  out += std::string(", \"polarity\": \"") + (c.inverted ? "inverted" : "normal") + "\"";
  if (c.stereo && c.delay_known) {
    std::snprintf(text, sizeof text, ", \"delay_us\": %.0f", c.delay_us);
    out += text;
    // A delay with leads null means that the channels are in step; both null means that there is
    // no delay to report.
    out += c.leads == 0  ? ", \"leads\": null"
           : c.leads < 0 ? ", \"leads\": \"left\""
                         : ", \"leads\": \"right\"";
  } else {
    out += ", \"delay_us\": null, \"leads\": null";
  }
  return out + ", \"track\": \"" + track_name(c.track) + "\"}";
}

std::string table_lines(const Program& p, const std::string& file,
                        const std::vector<CopyPlace>& copies,
                        const std::vector<std::string>& recordings, LineOf shown_as) {
  std::string name;
  for (uint8_t b : p.name) name += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
  char line[160];
  std::snprintf(line, sizeof line, "  %s  \"%s\"  %04X  %04X  %-7s  ",
                clock_text(p.offset, 1).c_str(), name.c_str(), static_cast<unsigned>(p.start),
                static_cast<unsigned>(p.length), p.ok ? "ok" : "damaged");
  // Indexed by the two flags as 0 or 1, update first and existing second; each entry carries the
  // line's newline.
  const char* const marks[2][2] = {{"\n", "  (already there)\n"},
                                   {"  (update)\n", "  (update, already there)\n"}};
  std::string out = line + shown(file) + marks[shown_as.update][shown_as.existing];
  // A single copy in the only recording would repeat the time already on the first line, so it is
  // left out.
  if (!copies.empty() && (copies.size() > 1 || recordings.size() > 1)) {
    const CopyPlace& first = copies[0];
    // at() throws on an index outside recordings; a negative one becomes huge in the cast and
    // throws too.
    const std::string& path = recordings.at(static_cast<size_t>(first.recording));
    out += PROBLEM_INDENT + std::to_string(copies.size()) +
           (copies.size() == 1 ? " copy, in " : " copies, the first in ") +
           (path == "-" ? "standard input" : shown(path)) + " at " + clock_text(first.offset, 1) +
           "\n";
  }
  if (shown_as.channel) out += PROBLEM_INDENT + channel_text(p.channel) + "\n";
  for (const Problem& problem : p.problems) out += PROBLEM_INDENT + problem_text(p, problem) + "\n";
  if (!p.ok) out += PROBLEM_INDENT + replay_text(p) + "\n";
  return out;
}

// Builds the object in a fixed field order. program and update appear only when line.number is
// above 0, replay only for a damaged program, and copies only when there are some.
std::string json_line(const Program& p, const std::string& file,
                      const std::vector<CopyPlace>& copies,
                      const std::vector<std::string>& recordings, LineOf line) {
  char number[64];
  std::string out = "{";
  if (line.number > 0)
    out += "\"program\": " + std::to_string(line.number) +
           ", \"update\": " + (line.update ? "true" : "false") + ", ";
  out += "\"offset\": ";
  std::snprintf(number, sizeof number, "%.3f", p.offset);
  out += number;
  out += ", \"name\": \"" + json_text(p.name, NAME_SIZE, true) + "\"";
  out += ", \"start\": " + std::to_string(p.start);
  out += ", \"length\": " + std::to_string(p.length);
  out += std::string(", \"status\": \"") + (p.ok ? "ok" : "damaged") + "\"";
  // The file name goes through json_path because it may not be valid UTF-8, while the tape name
  // above is mapped byte by byte and needs no hex twin.
  out += ", " + json_path("file", file) + ", \"problems\": [";
  for (size_t k = 0; k < p.problems.size(); ++k) {
    const Problem& problem = p.problems[k];
    std::snprintf(number, sizeof number, "%.3f", problem.at);
    out += k ? ", " : "";
    out += "{\"what\": \"" + json_text(problem.what) + "\", \"at\": " + number +
           ", \"from\": " + std::to_string(problem.from) +
           ", \"to\": " + std::to_string(problem.to) + "}";
  }
  out += "]";
  if (!p.ok) {
    std::snprintf(number, sizeof number, "%.3f, %.3f", p.replay_from, p.replay_to);
    out += std::string(", \"replay\": [") + number + "]";
  }
  std::snprintf(number, sizeof number, "%.4f", p.speed);
  out += std::string(", \"speed\": ") + number;
  // The format string holds the next key as well, so this one buffer supplies both margin and
  // margin_at.
  std::snprintf(number, sizeof number, "%.2f, \"margin_at\": %.3f", p.margin, p.margin_at);
  out += std::string(", \"margin\": ") + number +
         ", \"margin_byte\": " + std::to_string(p.margin_byte);
  out += ", \"channel\": " + channel_json(p.channel);
  if (copies.empty()) return out + "}\n";
  out += ", \"copies\": [";
  for (size_t k = 0; k < copies.size(); ++k) {
    const CopyPlace& c = copies[k];
    // number must hold this copy's offset before the pieces below are joined; json_path does not
    // touch it.
    std::snprintf(number, sizeof number, "%.3f", c.offset);
    out += k ? ", {" : "{";
    out += json_path("recording", recordings.at(static_cast<size_t>(c.recording)));
    out += std::string(", \"offset\": ") + number + ", \"status\": \"" + (c.ok ? "ok" : "damaged") +
           "\"}";
  }
  return out + "]}\n";
}

}  // namespace tapetone::decode
