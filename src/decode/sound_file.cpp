#include "decode/sound_file.h"

#include <cstring>

#include "decode/report.h"
#include "decode/terminal.h"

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

// Whether the recording's samples are 16-bit integers that libsndfile reads
// as they lie: read as such and turned into floats here, they are the floats
// libsndfile would give (each sample over 32,768, exactly), at a fraction of
// the work.
bool reads_shorts(const SF_INFO& info) {
  if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return false;
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
      return true;
    default:
      return false;
  }
}

// Reads up to `count` frames of 16-bit samples into `out` as floats; gives the
// number read.
int64_t read_shorts(SoundFile& s, float* out, int64_t count) {
  const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(s.info.channels);
  if (s.shorts.size() < samples) s.shorts.resize(samples);
  const sf_count_t n = sf_readf_short(s.file, s.shorts.data(), count);
  if (n <= 0) return 0;
  const short* in = s.shorts.data();
  const size_t got = static_cast<size_t>(n) * static_cast<size_t>(s.info.channels);
  for (size_t k = 0; k < got; ++k) out[k] = static_cast<float>(in[k]) * (1.0f / 32768);
  return n;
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
  if (reads_shorts(s.info)) {
    frames.read = [&s](float* out, int64_t count) { return read_shorts(s, out, count); };
    return;
  }
  frames.read = [&s](float* out, int64_t count) -> int64_t {
    const sf_count_t n = sf_readf_float(s.file, out, count);
    return n > 0 ? n : 0;
  };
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
