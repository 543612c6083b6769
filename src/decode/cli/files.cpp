#include "decode/cli/files.h"

#include <cerrno>
#include <cstring>

#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

// True when tapetone, converting the image at `path`, would write over a
// recording being decoded: its output is the path less its last four bytes,
// plus ".wav".
bool replaces_recording(const Naming& naming, const std::string& path) {
  if (naming.recordings.empty() || path.size() < 4) return false;
  const std::string converted = path.substr(0, path.size() - 4) + ".wav";
  FileState state;
  int error = 0;
  if (!file_state(converted, true, state, error)) return false;
  for (const FileKey& key : naming.recordings)
    if (state.key == key) return true;
  return false;
}

// True when `path` names an entry of any kind, a link too.
bool taken(const std::string& path) {
  FileState state;
  int error = 0;
  return file_state(path, false, state, error);
}

}  // namespace

std::string in_dir(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return is_separator(dir.back()) ? dir + name : dir + path_separator() + name;
}

std::string next_name(Naming& naming, const std::string& stem, const std::string& suffix,
                      const std::vector<uint8_t>* same, bool* existing) {
  // A name of a file already there, unless it holds `same`, or whose
  // conversion would replace the recording, is taken. The last name tried is
  // the one given.
  bool there = false;
  const std::string name =
      next_image_name(naming.names, stem, suffix, [&](const std::string& candidate) {
        const std::string path = in_dir(naming.dir, candidate);
        there = taken(path);
        if (replaces_recording(naming, path)) return true;
        return there && !(same && file_holds(path, *same));
      });
  if (existing) *existing = there;
  return in_dir(naming.dir, name);
}

bool write_image(Naming& naming, const std::string& stem, const std::string& suffix,
                 const std::vector<uint8_t>& bytes, std::string& written, bool& existing,
                 std::string& error) {
  const std::string folder = naming.dir.empty() ? "." : naming.dir;
  std::string path;
  bool folder_failed = false;
  // A file that already holds these bytes under the first free name is the
  // image: nothing is written.
  const std::string first = next_name(naming, stem, suffix, &bytes, &existing);
  if (existing) {
    written = first;
    return true;
  }
  bool chosen = false;
  const int result = write_new(
      naming.dir, bytes,
      [&] {
        if (chosen) return next_name(naming, stem, suffix);
        chosen = true;
        return first;
      },
      path, folder_failed);
  if (result != 0) {
    error = shown(folder_failed ? folder : path) + ": " + std::strerror(result);
    return false;
  }
  written = path;
  return true;
}

namespace {

// True when `image` names a file that is still the one this run wrote there.
bool still_ours(const Written& image) {
  FileState now;
  int error = 0;
  return !image.path.empty() && file_state(image.path, false, now, error) && now.regular &&
         now.key == image.file.key && now.size == image.file.size &&
         now.changed == image.file.changed;
}

// Notes in `image` which file `path` is.
bool note_written(Written& image, const std::string& path, std::string& error) {
  FileState state;
  int failed = 0;
  if (!file_state(path, false, state, failed)) {
    error = shown(path) + ": " + std::strerror(failed);
    return false;
  }
  image = {path, state};
  return true;
}

// Replaces the file at `image.path` whole with `bytes`: a named temporary
// file in the same folder, moved over it.
bool replace_in_place(Naming& naming, Written& image, const std::vector<uint8_t>& bytes,
                      std::string& error) {
  bool folder_failed = false;
  const int result = replace_whole(naming.dir, image.path, bytes, folder_failed);
  if (result != 0) {
    error = shown(folder_failed ? (naming.dir.empty() ? "." : naming.dir) : image.path) + ": " +
            std::strerror(result);
    return false;
  }
  return note_written(image, image.path, error);
}

// True when `path` ends in `suffix`.
bool ends_in(const std::string& path, const std::string& suffix) {
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool write_program_image(Naming& naming, Written& image, const std::string& stem,
                         const std::string& suffix, const std::vector<uint8_t>& bytes,
                         std::string& error) {
  const bool ours = !image.existing && still_ours(image);
  // ".bin" is also the end of ".damaged.bin".
  const bool same_suffix =
      ends_in(image.path, suffix) && (suffix != ".bin" || !ends_in(image.path, ".damaged.bin"));
  if (ours && same_suffix) return replace_in_place(naming, image, bytes, error);
  std::string written;
  bool existing = false;
  if (!write_image(naming, stem, suffix, bytes, written, existing, error)) return false;
  if (ours) remove_file(image.path);
  if (!note_written(image, written, error)) return false;
  image.existing = existing;
  return true;
}

}  // namespace tapetone::decode
