// The decoder: fed blocks of samples as floats (any source), it hears every
// program on the recording and hands each one on as soon as it is complete.
#pragma once

#include <cstdint>
#include <memory>

#include "decode/assembly.h"
#include "decode/ear.h"
#include "decode/reader.h"

namespace tapetone::decode {

// Which channel of a recording carries the signal. `automatic` hears the first
// two channels and keeps the one in which a leader is heard first.
enum class Channel { automatic, left, right, mix };

// The lowest and highest sample rates the decoder hears.
constexpr int MIN_RATE = 11025;
constexpr int MAX_RATE = 192000;

struct Track {
  Ear ear;
  Reader reader;
  int channel = 0;  // the channel it hears, or -1 for the mix of all
};

struct Decoder {
  int rate = 0;
  int channels = 0;
  int tracks = 0;  // tracks still heard: 1, or 2 until one has found a leader
  Track track[2];
  Assembly assembly;
  int64_t frames = 0;  // frames fed so far
};

// Sets a decoder up for `channels` interleaved channels at `rate` samples per
// second (MIN_RATE to MAX_RATE); each finished program goes to `sink`.
std::unique_ptr<Decoder> decoder_new(int rate, int channels, Channel channel, ProgramSink sink);

// Sets a decoder up anew, as decoder_new does, for another recording. It keeps
// the room its blocks took, so that hearing recordings in turn takes no more
// memory than hearing the largest of them.
void decoder_start(Decoder& decoder, int rate, int channels, Channel channel, ProgramSink sink);

// Hears `frames` frames of interleaved samples (full scale is +-1).
void decoder_feed(Decoder& decoder, const float* samples, int64_t frames);

// The recording has ended: finishes the block being read and hands on the rest.
void decoder_finish(Decoder& decoder);

// What the decoder hears at the moment, for a live display.
struct Hearing {
  bool tone = false;      // a leader or a block is being heard
  double speed = 1;       // its tape speed relative to nominal
  bool inverted = false;  // a block's polarity is turned over (known once a block began)
  bool in_block = false;  // a block's bits are being read
  bool named = false;     // the program's name is known
  uint8_t name[NAME_SIZE] = {};
  int percent = -1;  // of the program's bytes read so far, -1 while not known
};

// What `decoder` hears now.
Hearing decoder_hearing(const Decoder& decoder);

// True once the sink has asked to stop.
inline bool decoder_stopped(const Decoder& decoder) {
  return decoder.assembly.stopped;
}

}  // namespace tapetone::decode
