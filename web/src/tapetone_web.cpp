// The page's way into the project's own code: plain C functions over the
// WebAssembly memory. The page puts an image's bytes in, takes the WAV file's
// bytes and the progress line out, and feeds recorded samples to the decoder,
// which hands back every program as it ends.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "decode/report.h"
#include "signal/blocks.h"
#include "signal/wav.h"

namespace {

using namespace tapetone;

std::vector<uint8_t> image_input;
Conversion conversion;

// A program as the page shows it: the decoder's own JSON object (with the image's
// file name) and the place in the recording where it was handed on.
struct Heard {
  decode::Program program;
  std::string json;
};

std::unique_ptr<decode::Decoder> decoder;
std::vector<float> samples;
std::vector<int16_t> pcm16;  // 16-bit samples as a WAV file holds them, before they become floats

// The waveform's summary of the recording: the least and the greatest sample
// of the first channel in each run of SUMMARY_RUN frames.
constexpr int SUMMARY_RUN = 1024;
std::vector<float> summary_low, summary_high;
std::vector<Heard> heard;
std::map<std::string, int> names_taken;  // file names given so far, for -2, -3, ...

// The image's file name as the decoder's command line gives it: the name's stem
// and ".bin" (".damaged.bin"), with -2, -3, ... before it for a name taken.
std::string image_file_name(const decode::Program& p) {
  const std::string stem = decode::file_stem(p.name);
  const std::string suffix = p.ok ? ".bin" : ".damaged.bin";
  const int seen = ++names_taken[stem + suffix];
  return seen == 1 ? stem + suffix : stem + "-" + std::to_string(seen) + suffix;
}

// Keeps a finished program: its JSON object, closed with the time it ended at
// and its problems as the command line's table shows them ("shown").
bool keep_program(const decode::Program& p) {
  std::string json = decode::json_line(p, image_file_name(p));
  while (!json.empty() && (json.back() == '\n' || json.back() == '}')) json.pop_back();
  char end[48];
  std::snprintf(end, sizeof end, ", \"end\": %.3f, \"shown\": [",
                double(decoder->frames) / decoder->rate);
  json += end;
  for (size_t k = 0; k < p.problems.size(); ++k) {
    if (k) json += ", ";
    json += "\"" + decode::problem_text(p, p.problems[k]) + "\"";  // ASCII: no escapes
  }
  heard.push_back({p, json + "]}"});
  return true;
}

// Takes the first channel of the `frames` frames in the sample buffer, which
// follow the `first` frames heard before them, into the summary.
void summarise(int64_t first, int frames) {
  const int channels = decoder->channels;
  for (int k = 0; k < frames;) {
    const size_t run = static_cast<size_t>((first + k) / SUMMARY_RUN);
    if (run >= summary_low.size()) {
      summary_low.push_back(1);
      summary_high.push_back(-1);
    }
    const int end = static_cast<int>(
        std::min<int64_t>(frames, (static_cast<int64_t>(run) + 1) * SUMMARY_RUN - first));
    float low = summary_low[run], high = summary_high[run];
    for (int i = k; i < end; ++i) {
      const float v = samples[static_cast<size_t>(i) * channels];
      low = std::min(low, v);
      high = std::max(high, v);
    }
    summary_low[run] = low;
    summary_high[run] = high;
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

// Starts hearing a recording of `channels` interleaved channels at `rate`
// samples per second; gives 0, or -1 for a rate the decoder does not hear.
EMSCRIPTEN_KEEPALIVE int tt_decode_start(int rate, int channels) {
  if (rate < decode::MIN_RATE || rate > decode::MAX_RATE || channels < 1) return -1;
  heard.clear();
  names_taken.clear();
  summary_low.clear();
  summary_high.clear();
  decoder = decode::decoder_new(rate, channels, decode::Channel::automatic, keep_program);
  return 0;
}

// A buffer for `frames` frames of samples to feed, valid until the next call.
EMSCRIPTEN_KEEPALIVE float* tt_samples(int frames) {
  samples.resize(static_cast<size_t>(frames) * decoder->channels);
  return samples.data();
}

// Hears `frames` frames from the sample buffer, and takes them into the
// summary; gives the programs heard so far.
EMSCRIPTEN_KEEPALIVE int tt_feed(int frames) {
  summarise(decoder->frames, frames);
  decode::decoder_feed(*decoder, samples.data(), frames);
  return static_cast<int>(heard.size());
}

// A buffer for `frames` frames of 16-bit samples, valid until the next call.
EMSCRIPTEN_KEEPALIVE int16_t* tt_samples_pcm16(int frames) {
  pcm16.resize(static_cast<size_t>(frames) * decoder->channels);
  return pcm16.data();
}

// Hears `frames` frames from the 16-bit buffer, as tt_feed does.
EMSCRIPTEN_KEEPALIVE int tt_feed_pcm16(int frames) {
  const size_t count = static_cast<size_t>(frames) * decoder->channels;
  samples.resize(count);
  for (size_t k = 0; k < count; ++k) samples[k] = pcm16[k] * (1.0f / 32768);
  return tt_feed(frames);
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

// The recording has ended; gives the programs heard.
EMSCRIPTEN_KEEPALIVE int tt_decode_finish() {
  decode::decoder_finish(*decoder);
  return static_cast<int>(heard.size());
}

// Program `k`: its JSON object (NUL-terminated), its image and the image's size.
EMSCRIPTEN_KEEPALIVE const char* tt_program_json(int k) {
  return heard[static_cast<size_t>(k)].json.c_str();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* tt_program_image(int k) {
  return heard[static_cast<size_t>(k)].program.image.data();
}

EMSCRIPTEN_KEEPALIVE int tt_program_image_size(int k) {
  return static_cast<int>(heard[static_cast<size_t>(k)].program.image.size());
}

}  // extern "C"
