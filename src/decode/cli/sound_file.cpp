#include "decode/cli/sound_file.h"

#include <bit>
#include <cstring>

#include "decode/cli/pcm16.h"
#include "decode/cli/terminal.h"
#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

// A file shorter than this many seconds is heard without a progress bar.
constexpr int64_t BAR_SECONDS = 60;

// Whether the recording declares how many frames it holds. An MP3 file gives
// an estimate, some thousand frames more than it holds; a stream that could not
// know its length when it began puts a placeholder of 2 or 4 GiB of data in its
// header (the largest sizes a WAV file can give).
bool declared_frames(const SF_INFO& info) {
  if (info.frames <= 0 || info.frames >= SF_COUNT_MAX) return false;
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return false;
  int bytes = 2;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      bytes = 1;
      break;
    case SF_FORMAT_PCM_24:
      bytes = 3;
      break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      bytes = 4;
      break;
    case SF_FORMAT_DOUBLE:
      bytes = 8;
      break;
    default:
      break;
  }
  const double data = static_cast<double>(info.frames) * info.channels * bytes;
  return data < 0x7FFFF000;
}

// Whether the recording is a 16-bit PCM WAV file in this machine's byte
// order, read where it lies: its samples are read as raw bytes, one request a
// block (libsndfile reads 8 KB a request for its floats).
bool raw_pcm16(const SoundFile& s) {
  return std::endian::native == std::endian::little && s.source.regular &&
         (s.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
         (s.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
         (s.info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_FILE;
}

}  // namespace

void sound_file_open(SoundFile& s, const std::string& path, Frames& frames) {
  s.path = path;
  std::string error;
  s.file = source_open(s.source, path, s.info, error);
  const std::string name = recording_name(path);
  if (s.file == nullptr) {
    // libsndfile refuses a header whose rate is zero before saying so.
    if (error.find("SF_INFO") != std::string::npos) error = "unsupported sample rate";
    fail(name + ": " + error, EXIT_FAILURE_IO);
  }
  std::string refused;
  if (s.info.samplerate < MIN_RATE || s.info.samplerate > MAX_RATE)
    refused = "unsupported sample rate " + std::to_string(s.info.samplerate) + " (" +
              std::to_string(MIN_RATE) + " to " + std::to_string(MAX_RATE) + " are heard)";
  else if (s.info.channels < 1)
    refused = "no channels";
  if (!refused.empty()) {
    sf_close(s.file);
    s.file = nullptr;
    fail(name + ": " + refused, EXIT_FAILURE_IO);
  }
  frames = Frames{};
  frames.rate = s.info.samplerate;
  frames.channels = s.info.channels;
  frames.live = s.source.spooled;
  if (s.source.regular && s.info.frames > BAR_SECONDS * s.info.samplerate &&
      s.info.frames < SF_COUNT_MAX)
    frames.length = s.info.frames;
  if (raw_pcm16(s)) {
    frames.read = [&s](float* out, int64_t count) -> int64_t {
      // The raw samples go to the second half of the floats' room.
      const int64_t samples = count * s.info.channels;
      const sf_count_t bytes =
          sf_read_raw(s.file, reinterpret_cast<unsigned char*>(out) + 2 * samples, 2 * samples);
      const int64_t n = bytes > 0 ? bytes / (2 * s.info.channels) : 0;
      // Whole frames only, as sf_readf_float gives them.
      if (n * s.info.channels < samples)
        std::memmove(reinterpret_cast<unsigned char*>(out) + 2 * n * s.info.channels,
                     reinterpret_cast<unsigned char*>(out) + 2 * samples,
                     static_cast<size_t>(2 * n * s.info.channels));
      pcm16_to_floats(out, n * s.info.channels);
      return n;
    };
  } else {
    frames.read = [&s](float* out, int64_t count) -> int64_t {
      const sf_count_t n = sf_readf_float(s.file, out, count);
      return n > 0 ? n : 0;
    };
  }
}

std::string sound_file_close(SoundFile& s, int64_t heard) {
  const int read_error = sf_error(s.file);
  const std::string read_message = sf_strerror(s.file);
  sf_close(s.file);
  s.file = nullptr;
  source_close(s.source);
  const std::string name = recording_name(s.path);
  if (s.source.error != 0) {
    const std::string spool =
        s.source.spool_failed ? "cannot keep a spool in " + shown(s.source.spool_dir) + ": " : "";
    fail(name + ": " + spool + std::strerror(s.source.error), EXIT_FAILURE_IO);
  }
  const bool short_read =
      read_error != SF_ERR_NO_ERROR || (declared_frames(s.info) && heard < s.info.frames);
  if (!short_read) return "";
  return name + ": reading stopped at " +
         clock_text(static_cast<double>(heard) / s.info.samplerate) + ", frame " +
         std::to_string(heard) + " of " + std::to_string(s.info.frames) +
         (read_error != SF_ERR_NO_ERROR ? ": " + read_message : "");
}

}  // namespace tapetone::decode
