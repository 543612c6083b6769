// Naming and writing images without ever replacing a file. Each image is
// written to an anonymous file in the target folder (or, where the file system
// has none, to a named temporary file), then linked under the first free name,
// so nothing half-written is ever left behind: not after a failed write, and
// not after a signal that ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/cli/system.h"
#include "decode/report/names.h"

namespace tapetone::decode {

// Where the images of one run go, and what their names must avoid.
struct Naming {
  std::string dir;  // the folder, as the user wrote it ("." for the current one)
  // The recordings being decoded that are files: no image gets a name whose
  // conversion by tapetone would replace one of them.
  std::vector<FileKey> recordings;
  ImageNames names;  // the names given in this run
};

// `name` inside `dir`, as the user would write it (`dir` "." left out).
std::string in_dir(const std::string& dir, const std::string& name);

// The next free name for STEM SUFFIX: STEM SUFFIX, STEM-2 SUFFIX, STEM-3 SUFFIX,
// ..., the first after the last one given that no file has and whose
// conversion would not replace the recording. It counts as given. Given
// `same`, a regular file that holds exactly those bytes is free too (it is
// that image already), and `existing` says whether the name is such a file.
std::string next_name(Naming& naming, const std::string& stem, const std::string& suffix,
                      const std::vector<uint8_t>* same = nullptr, bool* existing = nullptr);

// Writes `bytes` as the next free name for STEM SUFFIX, unless a file there
// under one of its names already holds exactly those bytes (a run again into
// the same folder): then that file is the image, nothing is written and
// `existing` is set. On success gives true and the path in `written`; on
// failure false and "PATH: reason" in `error`, PATH being the folder for the
// folder's problem and the image for the image's.
bool write_image(Naming& naming, const std::string& stem, const std::string& suffix,
                 const std::vector<uint8_t>& bytes, std::string& written, bool& existing,
                 std::string& error);

// An image as this run wrote it: its path, empty until it is written, and the
// file it wrote there (its key, size and the time of its last change, as a
// file put there by someone else, even on a reused inode, does not have).
// `existing`: the file was there before the run, with the same bytes; the run
// never replaces or removes it.
struct Written {
  std::string path;
  FileState file;
  bool existing = false;
};

// Writes `bytes` as the image of one program, the first time as write_image
// does, later in place of the file `image` names (nothing half-written is seen
// at any time). Under the same suffix the file keeps its name and is replaced
// whole; under another (a damaged image become ok) the image gets the next
// free name for STEM SUFFIX and the old file goes. A new name may be a file
// already there with the same bytes (see write_image). Only a file this run wrote
// is ever replaced or removed: one that is gone, or was replaced by someone
// else, is left, and the image gets a name of its own. On success `image`
// names the new file; on failure gives false and "PATH: reason" in `error`.
bool write_program_image(Naming& naming, Written& image, const std::string& stem,
                         const std::string& suffix, const std::vector<uint8_t>& bytes,
                         std::string& error);

}  // namespace tapetone::decode
