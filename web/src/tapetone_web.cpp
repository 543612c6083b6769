// The page's way into the project's own code: plain C functions over the
// WebAssembly memory. The page puts an image's bytes in, takes the WAV file's
// bytes and the progress line out, and feeds recorded samples to the decoder,
// which hands back every program as it ends.
#include <emscripten/emscripten.h>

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
  decoder = decode::decoder_new(rate, channels, decode::Channel::automatic, keep_program);
  return 0;
}

// A buffer for `frames` frames of samples to feed, valid until the next call.
EMSCRIPTEN_KEEPALIVE float* tt_samples(int frames) {
  samples.resize(static_cast<size_t>(frames) * decoder->channels);
  return samples.data();
}

// Hears `frames` frames from the sample buffer; gives the programs heard so far.
EMSCRIPTEN_KEEPALIVE int tt_feed(int frames) {
  decode::decoder_feed(*decoder, samples.data(), frames);
  return static_cast<int>(heard.size());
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
