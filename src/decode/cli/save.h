// The audio of a live run kept as it comes: 16-bit WAV, or FLAC for a name
// ending in .flac, through libsndfile. A WAV file's header is brought up to
// date with every write, so the file is whole at any moment: after Ctrl-C, a
// run killed, or a machine that stops. A FLAC file holds every frame its
// encoder has finished; its length is written when it is closed, and a reader
// takes a file cut short as one of unknown length.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace tapetone::decode {

struct Save {
  SNDFILE* file = nullptr;
  std::string path;
  int64_t frames = 0;  // frames written
};

// Whether `path` names a file the audio can be kept in (.wav or .flac, any case).
bool save_format_known(const std::string& path);

// Creates the file at `path` for `channels` channels at `rate`; an existing
// file is never replaced. Gives false with "reason" in `error`.
bool save_open(Save& save, const std::string& path, int rate, int channels, std::string& error);

// Appends `frames` frames of interleaved samples; false with "reason" in `error`.
bool save_write(Save& save, const float* samples, int64_t frames, std::string& error);

// Closes the file, its header final; false with "reason" in `error`.
bool save_close(Save& save, std::string& error);

}  // namespace tapetone::decode
