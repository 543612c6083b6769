// The channel watched as a track is heard: the level, power and full-scale
// samples of every chunk, kept for the last stretch of the recording, the
// noise of the quiet before each leader, and a finished block's figures from
// its cycles' lengths (channel.h). It reads what the reader keeps and never
// changes it.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/core/channel.h"
#include "decode/core/ear.h"
#include "decode/core/reader.h"

namespace tapetone::decode {

// Chunks of samples kept, each CHUNK frames of the recording from a multiple
// of CHUNK (wherever the pieces it came in began and ended): at 44,100 Hz 95 s, at
// 192,000 Hz 22 s (a block's level is measured over its last ones where it is
// longer; the quiet before a leader is taken as the leader begins).
constexpr int WATCH_CHUNKS = 4096;
// The quiet before a leader: at most this many seconds of it, ending this
// long before the leader was first heard, beginning this long after the block
// before ended (its tail), and at least this long to tell.
constexpr double QUIET_SPAN = 2.0;
constexpr double QUIET_GUARD = 0.05;
constexpr double QUIET_TAIL = 0.1;
constexpr double QUIET_LEAST = 0.05;
// Seconds of the latest chunks the live figures look at.
constexpr double LIVE_SPAN = 0.5;

// One chunk of a track's samples.
struct ChunkFigures {
  double at = 0;      // its first frame
  int count = 0;      // its frames
  float first = 0;    // its first sample
  float mean = 0;     // the mean of its samples less the first
  float square = 0;   // and the mean of their squares
  float peak = 0;     // largest magnitude
  float clipped = 0;  // share of samples at full scale
};

struct Watch {
  ChunkFigures chunks[WATCH_CHUNKS];
  int next = 0;  // where the next chunk goes
  int kept = 0;
  double noise_for = -1;   // the leader (where it was first heard, samples) the noise is of
  double noise = -1;       // mean square of the quiet before it, -1 unknown
  double last_noise = -1;  // the last noise known, kept through the leaders that have none
  double last_end = 0;     // where the track's last block ended (samples)
  // The samples of the chunk being filled, where they came in pieces.
  float held[CHUNK];
  int held_count = 0;
  // Room for the cycles' track of a block, kept from block to block.
  std::vector<double> speed;
  std::vector<double> time;
  std::vector<double> re;
  std::vector<double> im;
};

// Sets a watch up for a new recording (keeping its room).
void watch_start(Watch& watch);

// The figures of one chunk of `count` frames beginning at frame `at`: the
// track's samples, every `stride`-th one from `samples`.
ChunkFigures chunk_figures(const float* samples, int stride, int count, double at);

// Takes in the figures of the chunk after the last one taken, which begins
// at frame `at`.
void watch_take(Watch& watch, const ChunkFigures& chunk, double at);

// Takes in `count` frames beginning at frame `at`, right after the last ones
// taken: each chunk of the grid as chunk_figures measures it, once its last
// frame has come.
void watch_chunk(Watch& watch, const float* samples, int stride, int count, double at);

// Whether the frames at `at` begin a whole chunk of the grid with none held,
// so that figures measured ahead of `count` frames may be taken as they are.
bool watch_whole(const Watch& watch, int count, double at);

// Takes in the chunk held at the recording's end, however short.
void watch_end(Watch& watch, double at);

// Takes the noise of the quiet before the leader `reader` follows now, once
// for each leader (nothing while it hunts).
void watch_leader(Watch& watch, const Reader& reader, double rate);

// The figures of the block `reader` has just finished (its `heard`, with the
// halves it kept), at `rate` samples a second.
BlockChannel watch_block(Watch& watch, const Reader& reader, double rate);

// The latest LIVE_SPAN seconds of a track: the largest peak, the mean square
// and the share of samples at full scale; false before any chunk.
struct Recent {
  float peak = 0;
  double power = 0;
  double clipped = 0;
};
bool watch_recent(const Watch& watch, double rate, Recent& recent);

}  // namespace tapetone::decode
