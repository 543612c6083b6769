// The decoder: fed blocks of samples as floats (any source), it hears every
// program on the recording and hands each one on as soon as it is complete.
//
// A recording of two channels or more is heard on three tracks: the first
// channel, the second, and their sum aligned by the delay measured between
// them on each leader (a deck's head tilted against the tape puts one channel
// a fraction of a millisecond behind the other). The three readings of a
// program are one hearing of the tape: merged byte by byte as copies are, they
// make one program, each byte taken from a track that heard it clearly.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decode/core/assembly.h"
#include "decode/core/ear.h"
#include "decode/core/reader.h"
#include "decode/core/watch.h"

namespace tapetone::decode {

// Which channel of a recording carries the signal. `automatic` hears the
// first two channels and their aligned sum as three tracks of one hearing;
// `mix` hears only that sum; `left` and `right` only that channel.
enum class Channel { automatic, left, right, mix };

// The lowest and highest sample rates the decoder hears.
constexpr int MIN_RATE = 11025;
constexpr int MAX_RATE = 192000;

// The tracks of a recording of two channels or more: left, right, aligned sum.
constexpr int TRACKS = 3;
constexpr int MIX_TRACK = 2;
// The largest delay between the two channels that the alignment follows (seconds).
constexpr double MAX_DELAY = 0.0005;
// Frames of each channel kept from the chunk before, for the aligned sum: the
// largest delay at MAX_RATE, and room for the interpolation.
constexpr int ALIGN_HISTORY = 104;
// Offsets between the two channels' crossings kept per leader.
constexpr int ALIGN_KEEP = 256;

struct Track {
  Ear ear;
  Reader reader;
  Assembly assembly;    // its own header waiting for its data block
  int channel = 0;      // the channel it hears (the aligned sum: MIX_TRACK)
  double shift = 0;     // samples by which its ear hears late (the aligned sum's own delay)
  double settled = 0;   // ear_settled of its ear after the last chunk it heard
  float open_peak = 0;  // and the peak of the half cycle then open
  TrackKind kind = TrackKind::mono;  // what its programs' figures call it
  Watch watch;                       // the channel as it heard it
};

// What the ears of the channels themselves (the single track's, or the first
// two channels' in stereo, not the aligned sum's) heard of one block of frames,
// heard ahead of the decoder on another thread: each chunk's crossings, in
// the recording's time, and where the ear had settled after it.
struct EarsAhead {
  int64_t frames = 0;  // the frames of the block
  int ears = 0;        // tracks heard ahead: track[0] to track[ears - 1]
  // By track: the crossings of every chunk in turn, where each chunk's begin
  // (`from`, one more entry than chunks) and the ear's settled time after it.
  // The room is kept from block to block.
  std::vector<Crossing> crossings[2];
  std::vector<int> from[2];
  std::vector<double> settled[2];
  std::vector<float> open_peak[2];       // and the peak of the half cycle then open
  std::vector<ChunkFigures> figures[2];  // and the figures of each chunk's samples
};

// The delay between the first two channels, measured on each leader from
// their crossings, and the samples the aligned sum is formed from.
struct Alignment {
  int max_lag = 0;      // MAX_DELAY in samples
  double centre = 0;    // the sum's own delay: half the largest, and a sample
  double delay = 0;     // samples by which the second channel lags the first
  bool leader = false;  // a leader is being heard on some track
  float offsets[ALIGN_KEEP] = {};
  int kept = 0;  // offsets kept in this leader (the newest ALIGN_KEEP of them)
  // The last crossings of the first channel, either way, for a crossing of
  // the second that comes early in the next chunk.
  Crossing last_left[2] = {};
  bool have_left[2] = {};
  float left[ALIGN_HISTORY + CHUNK] = {};
  float right[ALIGN_HISTORY + CHUNK] = {};
};

// A program as one track heard it.
struct Reading {
  Program program;
  int track = 0;
};

// The readings of one stretch of the recording (seconds), until every track
// has given its own or can no longer.
struct Stretch {
  double from = 0;
  double to = 0;
  std::vector<Reading> readings;
};

struct Decoder {
  int rate = 0;
  int channels = 0;
  bool stereo = false;  // heard as the three tracks (or the aligned sum alone)
  int tracks = 1;       // tracks with a reader: track[0] alone, or 0 to TRACKS - 1
  bool reads[TRACKS] = {true, false, false};  // in stereo, the tracks whose readings count
  Track track[TRACKS];
  Alignment align;
  ProgramSink sink;
  bool stopped = false;
  std::vector<Stretch> pending;  // in stereo: in the order of the recording
  int64_t frames = 0;            // frames fed so far
  // Room for one chunk's crossings on each track and for one chunk of a
  // single channel or of the aligned sum, set up once rather than per chunk.
  Crossing crossings[TRACKS][CHUNK];
  float samples[CHUNK] = {};
  // The same for the ears heard ahead, on the thread that hears them.
  Crossing ahead_crossings[CHUNK];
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

// Hears `frames` frames of interleaved samples with the ears of the channels
// themselves into `ahead`, as decoder_feed would hear them: meant for another
// thread, which then hands the same frames and `ahead` to
// decoder_feed_ahead. It touches those ears alone: blocks are heard ahead in
// the order in which they are fed, and none while the decoder is started,
// finished or flushed.
void decoder_hear_ahead(Decoder& decoder, const float* samples, int64_t frames, EarsAhead& ahead);

// Hears `frames` frames as decoder_feed does, with what decoder_hear_ahead
// heard of the same frames in `ahead`: the same programs, found the same way.
void decoder_feed_ahead(Decoder& decoder, const float* samples, int64_t frames,
                        const EarsAhead& ahead);

// The recording has ended: finishes the block being read and hands on the rest.
void decoder_finish(Decoder& decoder);

// What the decoder hears at the moment, for a live display.
struct Hearing {
  bool tone = false;         // a leader or a block is being heard
  double speed = 1;          // its tape speed relative to nominal
  bool polarity = false;     // the polarity is known: in a block, and in the leader
                             // of a data block after its header (the header's)
  bool inverted = false;     // and it is turned over
  bool in_block = false;     // a block's bits are being read
  bool data_leader = false;  // the leader of a data block whose header was heard
  bool named = false;        // the program's name is known
  uint8_t name[NAME_SIZE] = {};
  int percent = -1;  // of the program's bytes read so far, -1 while not known
};

// What `decoder` hears now (in stereo, on the track farthest into a block).
Hearing decoder_hearing(const Decoder& decoder);

// What the live line shows now (see LiveFigures): the speed and polarity of
// decoder_hearing, and each channel's level and noise from its watch.
LiveFigures decoder_live(const Decoder& decoder);

// The delay measured between the second channel and the first, in seconds
// (0 before a leader was heard, or for a single channel).
inline double decoder_delay(const Decoder& decoder) {
  return decoder.stereo ? decoder.align.delay / decoder.rate : 0;
}

// True once the sink has asked to stop.
inline bool decoder_stopped(const Decoder& decoder) {
  return decoder.stopped;
}

}  // namespace tapetone::decode
