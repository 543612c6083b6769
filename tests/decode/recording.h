// Recordings for the decoder's tests: tapetone's own signal, tapes made cycle by
// cycle, sox's distortions and the tests' own wow and noise, and a runner for
// tapetone-decode.
#pragma once

#include <string>
#include <vector>

#include "util.h"

namespace tapetone::test {

// Mono or interleaved samples at a rate.
struct Sound {
  int rate = 44100;
  int channels = 1;
  std::vector<float> samples;
};

// `size` pseudo-random bytes, the same for the same `seed`.
Bytes pseudo_random(size_t size, unsigned seed);

// The image as tapetone-decode writes it for a clean recording: the header
// block as the encoder lays it out, three zero bytes, the payload.
Bytes heard_image(const Bytes& image);

// The WAV file that the real tapetone makes of `image`, written as DIR/NAME.bin.
std::string tapetone_wav(const TempDir& dir, const std::string& name, const Bytes& image);

Sound read_sound(const std::string& path);
// Writes 32-bit float WAV, or 16-bit PCM with `pcm16`.
void write_sound(const std::string& path, const Sound& sound, bool pcm16 = false);

// `seconds` of silence.
Sound silence(int rate, double seconds);
// The sounds one after the other (all mono at one rate).
Sound join(const std::vector<Sound>& parts);

// Plays `sound` at a speed that swings by `depth` (0.02 for 2%) at `hertz`.
Sound wow(const Sound& sound, double depth, double hertz);
// Adds white Gaussian noise over the whole band, `snr_db` below the signal's
// power (measured where the signal is not silent).
Sound add_noise(const Sound& sound, double snr_db, unsigned seed);

// `count` samples of white Gaussian noise of standard deviation `sigma`.
Sound white_noise(size_t count, double sigma, unsigned seed);

// Runs sox with `args`; throws when sox fails, which ends the test as failed.
void sox(const std::vector<std::string>& args);

// Runs tapetone-decode with `args`.
RunResult decode(const std::vector<std::string>& args, const RunOptions& options = {});

// `text` as one word of a shell command.
std::string quoted(const std::string& text);

// Runs `script` with bash.
RunResult bash(const std::string& script, const RunOptions& options = {});

// The samples of a tape laid out cycle by cycle: leader, `header` bytes, gap,
// leader, `data` bytes (count bytes included), as 8-bit levels 0 and 240 at
// 44,100 per second. `odd_cycle` >= 0 makes that cycle of the data block 24
// samples long, between a short and a long one.
Bytes tape_levels(const Bytes& header, const Bytes& data, int odd_cycle = -1);
// Writes 8-bit levels as an unsigned 8-bit WAV at 44,100 per second.
void write_levels(const std::string& path, const Bytes& levels);

}  // namespace tapetone::test
