#include "decode/cli/source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "decode/cli/system.h"
#include "decode/report/report.h"

namespace tapetone::decode {

namespace {

constexpr size_t SPOOL_STEP = 65536;
// How far past what the stream has given a header may read while it opens.
constexpr sf_count_t OPEN_LOOK_AHEAD = 1 << 16;

// Copies the recording into the spool until it holds `wanted` bytes or the
// recording ends; false when a read or a write failed (noted in `s`).
bool spool_up_to(Source& s, sf_count_t wanted) {
  char* step = s.step.data();
  while (!s.ended && s.size < wanted) {
    // Once the run is interrupted, the recording ends where it is.
    if (!wait_readable(s.fd)) {
      s.ended = true;
      break;
    }
    int error = 0;
    const int64_t n = recording_read(s.fd, step, s.step.size(), error);
    if (n < 0) {
      s.error = error;
      s.spool_failed = false;
      s.ended = true;
      return false;
    }
    if (n == 0) {
      s.ended = true;
      break;
    }
    for (int64_t done = 0; done < n;) {
      const int64_t w =
          spool_write_at(s.spool, step + done, static_cast<size_t>(n - done), s.size, error);
      if (w <= 0) {
        s.error = w < 0 ? error : EIO;
        s.spool_failed = true;
        s.ended = true;
        return false;
      }
      done += w;
      s.size += w;
    }
  }
  return true;
}

// libsndfile's view of the spool: a file of the bytes read so far, whose
// length is unknown until the recording has ended.
sf_count_t spool_length(void* user) {
  Source& s = *static_cast<Source*>(user);
  return s.ended ? s.size : SF_COUNT_MAX;
}

sf_count_t spool_seek(sf_count_t offset, int whence, void* user) {
  Source& s = *static_cast<Source*>(user);
  sf_count_t to = offset;
  if (whence == SEEK_CUR) to = s.at + offset;
  if (whence == SEEK_END) {
    spool_up_to(s, SF_COUNT_MAX);
    to = s.size + offset;
  }
  if (to < 0) return -1;
  s.at = to;
  return s.at;
}

sf_count_t spool_read(void* ptr, sf_count_t count, void* user) {
  Source& s = *static_cast<Source*>(user);
  if (count <= 0) return 0;
  // A header that looks for chunks past its data (a WAV or AIFF stream) finds
  // none there while it opens, instead of waiting for the stream's end.
  if (s.opening && !s.ended && s.at > s.size + OPEN_LOOK_AHEAD) return 0;
  // Once open, a read gives what the stream has, so that a live stream is
  // heard as it comes, in whole frames of any sample size (libsndfile drops
  // the rest of a short read); the header is read whole.
  if (s.at + count > s.size) {
    if (s.opening || count <= s.unit) {
      spool_up_to(s, s.at + count);
    } else {
      spool_up_to(s, s.at + s.unit);
      if (!s.ended && s.size < s.at + count)
        count = std::max(s.unit, (s.size - s.at) / s.unit * s.unit);
    }
  }
  sf_count_t done = 0;
  while (done < count && s.at < s.size) {
    const sf_count_t want = std::min(count - done, s.size - s.at);
    int error = 0;
    const int64_t n = spool_read_at(s.spool, static_cast<char*>(ptr) + done,
                                    static_cast<size_t>(want), s.at, error);
    if (n <= 0) {
      if (s.error == 0) {
        s.error = n < 0 ? error : EIO;
        s.spool_failed = true;
      }
      break;
    }
    done += n;
    s.at += n;
  }
  return done;
}

sf_count_t spool_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t spool_tell(void* user) {
  return static_cast<Source*>(user)->at;
}

SF_VIRTUAL_IO spool_io = {spool_length, spool_seek, spool_read, spool_write, spool_tell};

}  // namespace

SNDFILE* source_open(Source& s, const std::string& path, SF_INFO& info, std::string& error) {
  info = SF_INFO{};
  RecordingKind kind = RecordingKind::stream;
  int64_t size = -1;
  const int failed = recording_open(path, s.fd, kind, s.key, size);
  if (failed != 0) {
    error = std::strerror(failed);
    return nullptr;
  }
  if (kind == RecordingKind::terminal) {
    error = "is a terminal; pipe a recording in, or give its file";
    return nullptr;
  }
  if (kind == RecordingKind::folder) {
    error = std::strerror(EISDIR);
    return nullptr;
  }
  SNDFILE* file = nullptr;
  if (kind == RecordingKind::file && size == 0) {
    close_descriptor(s.fd);
    error = "empty file: no sound in it";
    return nullptr;
  }
  if (kind == RecordingKind::file) {
    s.regular = true;
    file = sf_open_fd(s.fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) error = sf_strerror(nullptr);
    return file;
  }
  s.spooled = true;
  s.step.resize(SPOOL_STEP);
  int spool_error = 0;
  s.spool = spool_create(s.spool_dir, spool_error);
  if (s.spool < 0) {
    error = "cannot keep a spool in " + shown(s.spool_dir) + ": " + std::strerror(spool_error);
    close_descriptor(s.fd);
    return nullptr;
  }
  s.opening = true;
  file = sf_open_virtual(&spool_io, SFM_READ, &info, &s);
  s.opening = false;
  // A multiple of every frame's size: channels times 1, 2, 3, 4 or 8 bytes.
  s.unit = 24 * static_cast<sf_count_t>(std::max(1, info.channels));
  if (file == nullptr) {
    if (s.error != 0)
      error = std::strerror(s.error);
    else if (s.ended && s.size == 0)
      error = "empty: nothing came in (did the program writing into the pipe start?)";
    else
      error = sf_strerror(nullptr);
  }
  return file;
}

void source_close(Source& s) {
  if (!s.spooled) return;
  if (s.spool >= 0) spool_close(s.spool);
  close_descriptor(s.fd);
  s.spool = -1;
  s.fd = -1;
}

}  // namespace tapetone::decode
