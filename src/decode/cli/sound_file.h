// A recording from a sound file or standard input, through libsndfile, as
// frames for the run.
#pragma once

#include <sndfile.h>

#include <string>

#include "decode/cli/run.h"
#include "decode/cli/source.h"

namespace tapetone::decode {

struct SoundFile {
  std::string path;  // as given, "-" for standard input
  Source source;
  SF_INFO info = {};
  SNDFILE* file = nullptr;
};

// Opens the recording at `path` for reading, and gives its frames in `frames`
// (they read from `sound`, which must stay where it is); a failure ends the
// run with status 2.
void sound_file_open(SoundFile& sound, const std::string& path, Frames& frames);

// Closes the recording, `heard` frames of it heard. Gives the message that
// says where reading stopped when it stopped before the frames the file
// declares or on an error (empty when it read to the end); a failure of the
// spool or of standard input ends the run.
std::string sound_file_close(SoundFile& sound, int64_t heard);

}  // namespace tapetone::decode
