// The page's way into the project's own code: plain C functions over the
// WebAssembly memory. The page puts an image's bytes in, takes the WAV file's
// bytes and the progress line out, and feeds recorded samples to the decoder.
// Every recording given and every Listen is a take; the programs of all takes
// since the page started (or was cleared) are merged as the command line merges
// the copies on its recordings, and the page reads the table's rows that changed.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decode/core/copies.h"
#include "decode/core/decoder.h"
#include "decode/report/guidance.h"
#include "decode/report/report.h"
#include "signal/blocks.h"
#include "signal/image_buffer.h"
#include "signal/wav.h"

namespace {

using namespace tapetone;

std::vector<uint8_t> image_input;
Conversion conversion;

// The decoder and its buffers, kept from one take to the next.
std::unique_ptr<decode::Decoder> decoder;
std::vector<float> samples;
std::vector<int16_t> pcm16;  // 16-bit samples as a WAV file holds them, before they become floats

// The waveform's summary of the take being heard: the least and the greatest
// sample of the first channel in each run of SUMMARY_RUN frames.
constexpr int SUMMARY_RUN = 1024;
std::vector<float> summary_low, summary_high;

// A row of the table: the program its copies make, its image's file name, its
// JSON object (the command line's, with "shown" and "again"), and whether it
// changed since the page last read the rows.
struct Row {
  decode::Program program;
  std::string file;
  std::string json;
  bool changed = true;
};

// The takes so far: their names, the copies of their programs, and the rows.
std::vector<std::string> takes;
std::string next_take;  // the name of the take about to start
decode::Copies copies;
std::vector<Row> rows;
// The programs of the take being heard, its copies merged among themselves
// alone: what the take heard, as the command line would sum up that recording.
decode::Copies take_copies;
// Each copy heard since the page last looked, as a JSON object of its own: the
// program as this take alone heard it, its row and the time it ended at.
std::vector<std::string> fresh;

// The JSON object `json` (one line, closed) with `more` (", ...") added before its close.
std::string json_with(std::string json, const std::string& more) {
  while (!json.empty() && json.back() == '\n') json.pop_back();
  if (!json.empty() && json.back() == '}') json.pop_back();  // its own close alone
  return json + more + "}";
}

// `text` as a JSON string (the report's texts are ASCII; quotes and
// backslashes escaped all the same).
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The problems of `p` as the command line's table shows them ("shown"), for
// a damaged program the part to play again as it says it ("again"), what the
// channel did as its -v line says it ("channel_text") and whether its margin
// is low ("low_margin"), as JSON fields.
std::string shown_fields(const decode::Program& p) {
  std::string out = ", \"shown\": [";
  for (size_t k = 0; k < p.problems.size(); ++k) {
    if (k) out += ", ";
    out += "\"" + decode::problem_text(p, p.problems[k]) + "\"";  // ASCII: no escapes
  }
  out += "]";
  if (!p.ok) out += ", \"again\": \"" + decode::replay_text(p) + "\"";
  // What the channel did, as the command line's -v line says it (ASCII), and
  // whether the health lists an ok program to record again for its margin.
  out += ", \"channel_text\": \"" + decode::channel_text(p.channel) + "\"";
  if (p.ok && p.margin < decode::LOW_MARGIN) out += ", \"low_margin\": true";
  return out;
}

// The image file names given since the page started or was cleared, as the
// command line gives them in a run.
decode::ImageNames names_given;

// The next free name for STEM SUFFIX (no file on the page is ever in the way).
std::string next_name(const std::string& stem, const std::string& suffix) {
  return decode::next_image_name(names_given, stem, suffix,
                                 [](const std::string&) { return false; });
}

// Makes row `k` anew from its merged copies. Its image keeps its name while
// its verdict stays; a new row, or one whose verdict changed, gets the next
// free name, as the command line renames a damaged image that turns ok.
void remake_row(size_t k) {
  const decode::Merged& m = copies.programs[k];
  const bool update = k < rows.size();
  if (!update) rows.emplace_back();
  Row& row = rows[k];
  const bool was_ok = row.program.ok;
  row.program = decode::merged_program(m);
  if (!update || row.program.ok != was_ok)
    row.file = next_name(decode::file_stem(row.program.name), decode::image_suffix(row.program.ok));
  const decode::LineOf line{static_cast<int>(k) + 1, update};
  row.json = json_with(
      decode::json_line(row.program, row.file, m.copies, takes, line),
      shown_fields(row.program) + ", \"take\": " + std::to_string(m.copies.front().recording));
  row.changed = true;
}

// Takes a program heard on the current take into the merged rows, and notes
// the copy for the page.
bool keep_program(const decode::Program& p) {
  const decode::CopyAdded added =
      decode::copies_add(copies, p, decode::doubtful_bytes(p), static_cast<int>(takes.size()) - 1);
  remake_row(added.program);
  decode::copies_add(take_copies, p, decode::doubtful_bytes(p), 0);
  char more[64];
  std::snprintf(more, sizeof more, ", \"row\": %zu, \"end\": %.3f", added.program,
                double(decoder->frames) / decoder->rate);
  fresh.push_back(json_with(decode::json_line(p, ""), more));
  return true;
}

// Takes the first channel of `frames` frames of `data` (interleaved, of
// `channels` channels), which follow the `first` frames heard before them, into
// the summary: the least and the greatest sample of each run (from `most` and
// `least`, a sample that compares with none is passed over), as floats by `value`.
template <typename Sample, typename Value>
void summarise(const Sample* data, int channels, int64_t first, int frames, Sample most,
               Sample least, Value value) {
  for (int k = 0; k < frames;) {
    const size_t run = static_cast<size_t>((first + k) / SUMMARY_RUN);
    if (run >= summary_low.size()) {
      summary_low.push_back(1);
      summary_high.push_back(-1);
    }
    const int end = static_cast<int>(
        std::min<int64_t>(frames, (static_cast<int64_t>(run) + 1) * SUMMARY_RUN - first));
    Sample low = most, high = least;
    for (int i = k; i < end; ++i) {
      const Sample v = data[static_cast<size_t>(i) * channels];
      low = v < low ? v : low;
      high = v > high ? v : high;
    }
    summary_low[run] = std::min(summary_low[run], value(low));
    summary_high[run] = std::max(summary_high[run], value(high));
    k = end;
  }
}

}  // namespace

extern "C" {

// A buffer for an image of `size` bytes, valid until the next call.
EMSCRIPTEN_KEEPALIVE uint8_t* tt_image_buffer(int size) {
  image_input.assign(static_cast<size_t>(size), 0);
  return image_input.data();
}

// Converts the image in the buffer; gives the WAV file's first byte.
EMSCRIPTEN_KEEPALIVE const uint8_t* tt_convert() {
  if (BUF == nullptr) BUF = new uint8_t[BUF_SIZE]();
  conversion = CONVERT(image_input);
  return conversion.wav.data();
}

// The bytes of an image that a conversion reads, and where its payload begins.
EMSCRIPTEN_KEEPALIVE int tt_image_bytes() {
  return BIN_SIZE;
}

EMSCRIPTEN_KEEPALIVE int tt_payload_at() {
  return IMAGE_PAYLOAD_AT;
}

// The payload length the last image's header fields give.
EMSCRIPTEN_KEEPALIVE int tt_image_length() {
  return IMAGEWORD(IMAGE_LENGTH);
}

// Where the sections of the last conversion's tape lie, in samples from the
// first: the header block from [0] to [1], the data block's leader from [2],
// the data block from [3] to [4] (the first leader before [0], the gap between
// [1] and [2]), as the format lays them out.
EMSCRIPTEN_KEEPALIVE const int32_t* tt_sections() {
  static int32_t at[5];
  auto byte = [](uint8_t b) {
    const int ones = __builtin_popcount(b);
    return 2 * (ones * LONG_HALF + (BITS_PER_BYTE - ones) * SHORT_HALF);
  };
  auto image = [](int k) {
    return k < static_cast<int>(image_input.size()) && k < BIN_SIZE ? image_input[k] : uint8_t{0};
  };
  const int32_t leader = 2 * (LEADER_CYCLES * LONG_HALF + SHORT_HALF);
  int32_t header = 0;
  for (int k = 0; k < HEADER_BLOCK_SIZE; ++k) {
    const bool field = k >= HEADER_NAME_AT && k < HEADER_FILL_AT && k != HEADER_ZERO_AT;
    header += byte(k < HEADER_NAME_AT    ? LEAD_IN[k]
                   : k == HEADER_ZERO_AT ? 0
                   : field               ? image(k)
                                         : FILL);
  }
  const int length = image(HEADER_LENGTH_AT) | image(HEADER_LENGTH_AT + 1) << 8;
  int32_t data = byte(COUNTLOW(length)) + byte(COUNTHIGH(length));
  for (int k = IMAGE_PAYLOAD_AT; k < IMAGE_PAYLOAD_AT + length; ++k) data += byte(image(k));
  at[0] = leader;
  at[1] = at[0] + header;
  at[2] = at[1] + GAP_RUNS * GAP_RUN;
  at[3] = at[2] + leader;
  at[4] = at[3] + data;
  return at;
}

EMSCRIPTEN_KEEPALIVE int tt_wav_size() {
  return static_cast<int>(conversion.wav.size());
}

// The progress line of the last conversion: tt_line_size() bytes, any values.
EMSCRIPTEN_KEEPALIVE const char* tt_line() {
  return conversion.line.data();
}

EMSCRIPTEN_KEEPALIVE int tt_line_size() {
  return static_cast<int>(conversion.line.size());
}

// A buffer for the next take's name (UTF-8) of `size` bytes, valid until the next call.
EMSCRIPTEN_KEEPALIVE char* tt_take_name(int size) {
  next_take.assign(static_cast<size_t>(size), '\0');
  return next_take.data();
}

// Starts hearing a take, named by tt_take_name, of `channels` interleaved
// channels at `rate` samples per second; gives 0, or -1 for a rate the decoder
// does not hear (and the take is not counted).
EMSCRIPTEN_KEEPALIVE int tt_decode_start(int rate, int channels) {
  if (rate < decode::MIN_RATE || rate > decode::MAX_RATE || channels < 1) return -1;
  takes.push_back(next_take);
  take_copies = decode::Copies();
  fresh.clear();
  summary_low.clear();
  summary_high.clear();
  if (decoder)
    decode::decoder_start(*decoder, rate, channels, decode::Channel::automatic, keep_program);
  else
    decoder = decode::decoder_new(rate, channels, decode::Channel::automatic, keep_program);
  return 0;
}

// A buffer for `frames` frames of samples to feed, valid until the next call.
EMSCRIPTEN_KEEPALIVE float* tt_samples(int frames) {
  samples.resize(static_cast<size_t>(frames) * decoder->channels);
  return samples.data();
}

// Hears `frames` frames from the sample buffer, and takes them into the
// summary; gives the copies heard since the page last looked.
EMSCRIPTEN_KEEPALIVE int tt_feed(int frames) {
  summarise(samples.data(), decoder->channels, decoder->frames, frames, HUGE_VALF, -HUGE_VALF,
            [](float v) { return v; });
  decode::decoder_feed(*decoder, samples.data(), frames);
  return static_cast<int>(fresh.size());
}

// A buffer for `frames` frames of 16-bit samples, valid until the next call.
EMSCRIPTEN_KEEPALIVE int16_t* tt_samples_pcm16(int frames) {
  pcm16.resize(static_cast<size_t>(frames) * decoder->channels);
  return pcm16.data();
}

// Hears `frames` frames from the 16-bit buffer, as tt_feed does. The summary
// is taken from the 16-bit samples, in a loop of whole lanes: a sample's float
// is it times a power of two, so the least and greatest are the same ones.
EMSCRIPTEN_KEEPALIVE int tt_feed_pcm16(int frames) {
  const size_t count = static_cast<size_t>(frames) * decoder->channels;
  samples.resize(count);
  for (size_t k = 0; k < count; ++k) samples[k] = pcm16[k] * (1.0f / 32768);
  summarise(pcm16.data(), decoder->channels, decoder->frames, frames, int16_t{INT16_MAX},
            int16_t{INT16_MIN}, [](int16_t v) { return v * (1.0f / 32768); });
  decode::decoder_feed(*decoder, samples.data(), frames);
  return static_cast<int>(fresh.size());
}

// The summary so far: tt_summary_runs() runs, the least sample of each from
// tt_summary_low(), the greatest from tt_summary_high().
EMSCRIPTEN_KEEPALIVE int tt_summary_runs() {
  return static_cast<int>(summary_low.size());
}

EMSCRIPTEN_KEEPALIVE const float* tt_summary_low() {
  return summary_low.data();
}

EMSCRIPTEN_KEEPALIVE const float* tt_summary_high() {
  return summary_high.data();
}

// The take has ended; gives the copies heard since the page last looked.
EMSCRIPTEN_KEEPALIVE int tt_decode_finish() {
  decode::decoder_finish(*decoder);
  return static_cast<int>(fresh.size());
}

// The programs the take being heard (or heard last) holds, its copies merged,
// and how many of them are damaged.
EMSCRIPTEN_KEEPALIVE int tt_take_programs() {
  return static_cast<int>(take_copies.programs.size());
}

EMSCRIPTEN_KEEPALIVE int tt_take_damaged() {
  int damaged = 0;
  for (const decode::Merged& m : take_copies.programs)
    damaged += decode::merged_program(m).ok ? 0 : 1;
  return damaged;
}

// Copy `k` of those heard since the page last looked (NUL-terminated JSON).
EMSCRIPTEN_KEEPALIVE const char* tt_fresh_json(int k) {
  return fresh[static_cast<size_t>(k)].c_str();
}

// The rows of the table, and whether row `k` changed since the page last looked.
EMSCRIPTEN_KEEPALIVE int tt_rows() {
  return static_cast<int>(rows.size());
}

EMSCRIPTEN_KEEPALIVE int tt_row_changed(int k) {
  return rows[static_cast<size_t>(k)].changed ? 1 : 0;
}

// Row `k`: its JSON object (NUL-terminated), its image and the image's size.
EMSCRIPTEN_KEEPALIVE const char* tt_row_json(int k) {
  return rows[static_cast<size_t>(k)].json.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* tt_row_image(int k) {
  return rows[static_cast<size_t>(k)].program.image.data();
}

EMSCRIPTEN_KEEPALIVE int tt_row_image_size(int k) {
  return static_cast<int>(rows[static_cast<size_t>(k)].program.image.size());
}

// The page has read the copies and the rows that changed.
EMSCRIPTEN_KEEPALIVE void tt_seen() {
  fresh.clear();
  for (Row& row : rows) row.changed = false;
}

// What the decoder hears now, for the guidance while listening: one JSON
// object (NUL-terminated, valid until the next call) with "tone" (a leader or
// a block is heard), "speed" (against nominal), "polarity" (1 normal, -1
// inverted, 0 not known yet), "block" (its bits are being read),
// "data_leader" (the leader of a data block whose header was heard), "name"
// (the program's name as byte values, once known), "percent" (of its bytes
// read, -1 while not known), "level" (dBFS, the louder channel's peak),
// "delay_us" (by which the right channel lags the left, once a leader of a
// stereo take measured it; null before), and the command line's words:
// "azimuth" (the meter, or "") and "advice" (its lines).
EMSCRIPTEN_KEEPALIVE const char* tt_live_json() {
  static std::string out;
  const decode::Hearing h = decode::decoder_hearing(*decoder);
  const decode::LiveFigures live = decode::decoder_live(*decoder);
  char text[256];
  char name[64] = "null";
  static_assert(NAME_SIZE == 10);
  if (h.named)
    std::snprintf(name, sizeof name, "[%d,%d,%d,%d,%d,%d,%d,%d,%d,%d]", h.name[0], h.name[1],
                  h.name[2], h.name[3], h.name[4], h.name[5], h.name[6], h.name[7], h.name[8],
                  h.name[9]);
  double level = -120;
  for (int c = 0; c < live.channels && c < 2; ++c)
    if (live.channel[c].heard) level = std::max(level, live.channel[c].level);
  std::snprintf(text, sizeof text,
                "{\"tone\": %d, \"speed\": %.4f, \"polarity\": %d, \"block\": %d, "
                "\"data_leader\": %d, \"name\": %s, \"percent\": %d, \"level\": %.1f, "
                "\"delay_us\": ",
                h.tone, h.speed, h.polarity ? (h.inverted ? -1 : 1) : 0, h.in_block, h.data_leader,
                name, h.percent, level);
  out = text;
  if (live.channels > 1 && live.delay_known) {
    std::snprintf(text, sizeof text, "%.0f", live.delay_us);
    out += text;
  } else {
    out += "null";
  }
  out += ", \"azimuth\": " + json_string(h.tone ? decode::azimuth_text(live) : "");
  out += ", \"advice\": [";
  const std::vector<std::string> advice =
      h.tone ? decode::advice_lines(live) : std::vector<std::string>{};
  for (size_t k = 0; k < advice.size(); ++k) out += (k ? ", " : "") + json_string(advice[k]);
  out += "]}";
  return out.c_str();
}

// The tape's health over every take so far, as the command line says it
// after its summary line (NUL-terminated, valid until the next call): the
// programs to record again, each with where to play it again, and the
// figures of the whole side.
EMSCRIPTEN_KEEPALIVE const char* tt_health_text() {
  static std::string out;
  std::vector<decode::Program> programs;
  programs.reserve(rows.size());
  for (const Row& row : rows) programs.push_back(row.program);
  out = rows.empty() ? "" : decode::health_lines(programs);
  return out.c_str();
}

// Starts anew: no takes, no rows. The decoder keeps its room.
EMSCRIPTEN_KEEPALIVE void tt_clear() {
  takes.clear();
  copies = decode::Copies();
  rows.clear();
  take_copies = decode::Copies();
  names_given = {};
  fresh.clear();
  summary_low.clear();
  summary_high.clear();
}

}  // extern "C"
