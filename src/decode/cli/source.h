// The recording as libsndfile reads it: a file read where it lies, or a pipe,
// FIFO or terminal read through a spool, an unlinked temporary file that keeps
// what was read, so that a format that looks back (FLAC, Ogg, MP3) can.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

#include "decode/cli/system.h"

namespace tapetone::decode {

struct Source {
  int fd = -1;             // the recording
  bool spooled = false;    // read through the spool
  intptr_t spool = -1;     // the spool file
  std::vector<char> step;  // what one read from the recording takes
  std::string spool_dir;
  sf_count_t size = 0;        // bytes in the spool
  bool ended = false;         // the recording has been read to its end
  bool opening = false;       // libsndfile is reading the header
  sf_count_t unit = 1;        // bytes a read gives a multiple of, once open
  sf_count_t at = 0;          // where libsndfile reads next
  int error = 0;              // errno of the first failed read, 0 for none
  bool spool_failed = false;  // the error was the spool's, not the recording's
  bool regular = false;       // the recording is a file
  FileKey key;                // and which one
};

// Opens the recording at `path` ("-" for standard input) for libsndfile.
// Gives the SNDFILE, or null with "reason" in `error` (without the path).
SNDFILE* source_open(Source& source, const std::string& path, SF_INFO& info, std::string& error);

// Closes the spool, if any (the recording's descriptor is closed with the SNDFILE).
void source_close(Source& source);

}  // namespace tapetone::decode
