// The run: hears recordings one after the other, merges the copies of each
// program, writes the images and prints their lines, and gives the exit status.
//
// A recording comes to the run as `Frames`, from any source: its rate, its
// channels, whether it is live (heard as it plays), and a read function that
// gives interleaved float frames. A new source (a sound file, standard input,
// the sound card) plugs in by filling a Frames and handing it to run_hear:
//
//   Frames frames;
//   frames.rate = 48000;
//   frames.channels = 2;
//   frames.live = true;
//   frames.read = [&](float* out, int64_t count) { return capture_read(card, out, count); };
//   const int64_t heard = run_hear(run, "the sound card", frames);
//
// run_hear calls `read` from a reading thread of its own (or, without a second
// thread, from the caller's) until it gives 0, and hears what it gives as it
// comes: each program is written and its lines printed as soon as it is heard,
// its lines again (as an update) whenever a later copy joins it, and its image
// replaced whole when that copy changed its bytes or its verdict. A live source is read in steps of
// a twentieth of a second; its read should give 0 soon after interrupted() turns true (see
// interrupt.h), which also ends run_hear. After the last recording, run_finish prints the summary
// and gives the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/cli/files.h"
#include "decode/cli/options.h"
#include "decode/cli/terminal.h"
#include "decode/core/copies.h"
#include "decode/core/decoder.h"

namespace tapetone::decode {

// Frames of a recording, from any source.
struct Frames {
  int rate = 0;         // MIN_RATE to MAX_RATE
  int channels = 0;     // 1 or more
  bool live = false;    // heard as it plays: read in short steps
  int64_t length = -1;  // frames it holds, for the progress bar; -1 to draw none
  // Reads up to `count` frames of `channels` interleaved floats (full scale
  // +-1) into `out`: the number read, 0 at the end (or on a failure, which the
  // source itself reports once run_hear is done).
  std::function<int64_t(float* out, int64_t count)> read;
  // A live source may follow the hearing (on the thread that hears): `heard`
  // after each step heard, with the decoder; `check` on each program before it
  // is kept, to mark it damaged where the source lost frames; `clear` before a
  // line goes to standard output, to take its own line off the terminal.
  std::function<void(const Decoder&)> heard;
  std::function<void(Program&)> check;
  std::function<void()> clear;
};

// Buffers of samples read ahead (and heard ahead by the channels' ears):
// enough to keep the hearing fed, few enough to add little memory.
constexpr int SLOTS = 3;

// Standard output as the run goes: after a failed write (a reader that left,
// a full disk) nothing more is written to it, but every image still is.
struct Output {
  int failed = 0;  // errno of the first failed write, 0 for none
};

// What the run last showed of a program.
struct Shown {
  Written image;  // its image (listing: only the name it would get)
  bool ok = false;
  std::string damage;  // its problems as the table last showed them
};

struct Run {
  Options options;
  Naming naming;  // naming.dir is set by run_start or run_folder
  Copies copies;
  std::vector<std::string> recordings;  // the names given to run_hear, in turn
  // What the run keeps from one recording to the next, so that hearing several
  // in turn takes no more memory than hearing one: the decoder and the buffers.
  std::unique_ptr<Decoder> decoder;
  std::vector<float> buffer[SLOTS];
  EarsAhead ears[SLOTS];          // what the channels' ears heard of each buffer
  std::vector<Shown> last_shown;  // by program, as in copies.programs
  Progress bar;                   // while a long file is heard on a terminal
  Output out;
  std::string error;  // why an image could not be written
};

// Sets the run up for `options`. A folder given with -d is made when it does
// not exist yet (itself, not the folders above it) and checked first, so that
// a run with nowhere to write ends before it reads; listing needs no folder.
void run_start(Run& run, const Options& options);

// Sets the images' folder, unless -d did: for the first recording.
void run_folder(Run& run, const std::string& dir);

// Hears a recording from `frames` to its end (or until the run is
// interrupted), as recording `name` (its path as given, "-" for standard
// input): each program is written and shown as soon as it is heard. Gives the
// frames heard; a failure to write an image ends the run.
int64_t run_hear(Run& run, const std::string& name, Frames& frames);

// After the last recording: prints the summary and gives the exit status.
// `stopped` is the message that says where reading stopped early (empty when
// every recording was read to its end); any failure ends the run.
int run_finish(Run& run, const std::string& stopped);

// The recording as messages name it.
std::string recording_name(const std::string& path);

}  // namespace tapetone::decode
