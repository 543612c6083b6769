/*
 * Writes interleaved float samples to a new 16-bit WAV or FLAC file, the format chosen by the
 * path's ending. save_open fills the Save that save_write and save_close then work on, so it must
 * succeed before the first write.
 */
#include "decode/cli/save.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "decode/cli/system.h"

namespace tapetone::decode {

namespace {

bool ends_with_any_case(const std::string& text, const std::string& end) {
  // Keeps the unsigned subtraction below from wrapping.
  if (text.size() < end.size()) return false;
  // Only `text` is lowered, so `end` must be lower case; for "A.WAV" and ".wav" the comparison
  // starts at index 5 - 4 = 1.
  for (size_t k = 0; k < end.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + k])) != end[k])
      return false;
  return true;
}

}  // namespace

bool save_format_known(const std::string& path) {
  return ends_with_any_case(path, ".wav") || ends_with_any_case(path, ".flac");
}

bool save_open(Save& save, const std::string& path, int rate, int channels, std::string& error) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  const bool flac = ends_with_any_case(path, ".flac");
  info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  int failed = 0;
  const int fd = create_new(path, failed);
  if (fd < 0) {
    error = std::strerror(failed);
    return false;
  }
  save.file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (save.file == nullptr) {
    error = sf_strerror(nullptr);
    close_descriptor(fd);
    remove_file(path);
    return false;
  }
  save.path = path;
  save.frames = 0;
  // Full scale +-1 becomes the largest 16-bit values, louder is clipped.
  sf_command(save.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  if (!flac) sf_command(save.file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return true;
}

bool save_write(Save& save, const float* samples, int64_t frames, std::string& error) {
  if (frames <= 0) return true;
  // Cleared so that an errno left by an earlier call is not reported as this write's reason.
  errno = 0;
  const sf_count_t n = sf_writef_float(save.file, samples, frames);
  // A short write still counts the frames that got in.
  save.frames += n;
  if (n == frames) return true;
  error = errno != 0 ? std::strerror(errno) : sf_strerror(save.file);
  return false;
}

bool save_close(Save& save, std::string& error) {
  if (save.file == nullptr) return true;
  const int e = sf_close(save.file);
  save.file = nullptr;
  if (e == 0) return true;
  // The handle is gone by now, so the text comes from the error number.
  error = sf_error_number(e);
  return false;
}

}  // namespace tapetone::decode
