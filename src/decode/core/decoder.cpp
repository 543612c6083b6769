#include "decode/core/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decode/core/copies.h"
#include "decode/core/rules.h"

namespace tapetone::decode {

namespace {

// The loops over every frame are built twice where the machine may have
// wider vector units than the baseline, the wider one chosen when the
// program starts (the same sums either way: no contraction into fused
// multiply-adds).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define TAPETONE_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define TAPETONE_WIDE
#endif

// What comes before a track's problems in a program that several tracks heard.
const char* const TRACK_LABELS[TRACKS] = {"left: ", "right: ", "mix: "};
// Offsets kept before the delay is taken from them.
constexpr int ALIGN_LEAST = 16;
// Seconds by which two readings may miss each other and still be of one stretch.
constexpr double STRETCH_SLACK = 0.01;
// Seconds by which a stretch must reach past a track's waiting header for its
// data block to have been heard on another track.
constexpr double HEARD_PAST = 1.0;

// Hands a block the reader has finished to its track's assembly, with what
// the channel did while it was read, and tells the reader what the header now
// waiting expects of its data block.
void take_block(const Decoder& d, Track& t) {
  Reader& reader = t.reader;
  if (!reader.finished) return;
  reader.finished = false;
  BlockChannel& channel = reader.heard->channel;
  channel = watch_block(t.watch, reader, d.rate);
  channel.track = t.kind;
  channel.stereo = d.stereo;
  channel.delay_known = d.stereo && d.align.kept >= ALIGN_LEAST;
  channel.delay = channel.delay_known ? d.align.delay / d.rate : 0;
  assembly_block(t.assembly, *reader.heard);
  reader.expect = {assembly_data_length(t.assembly), assembly_data_until(t.assembly)};
}

// Hears crossings with a track's reader, taking each block it finishes.
void read(const Decoder& d, Track& t, const Crossing* crossings, int count) {
  for (int done = 0; done < count;) {
    done += reader_hear(t.reader, crossings + done, count - done);
    take_block(d, t);
  }
}

// The crossings of one chunk of samples heard by `ear`, in the recording's
// time (the ear hears `shift` samples late).
int ear_crossings(Ear& ear, double shift, const float* samples, int count, Crossing* out) {
  const int found = ear_hear(ear, samples, count, out);
  if (shift != 0)
    for (int k = 0; k < found; ++k) out[k].time -= shift;
  return found;
}

// The crossings of one chunk of a track's samples, in the recording's time.
int listen(Track& t, const float* samples, int count, Crossing* out) {
  const int found = ear_crossings(t.ear, t.shift, samples, count, out);
  t.settled = ear_settled(t.ear);
  t.open_peak = t.ear.peak;
  return found;
}

// Hears one chunk of a track's samples, its crossings stored in `crossings`.
void hear(const Decoder& d, Track& t, const float* samples, int count, Crossing* crossings) {
  read(d, t, crossings, listen(t, samples, count, crossings));
}

// Hands a program on, unless the sink has asked to stop.
void hand_on(Decoder& d, const Program& p) {
  if (!d.stopped && !d.sink(p)) d.stopped = true;
}

// Bytes a program puts in doubt.
int doubtful_count(const Program& p) {
  int n = 0;
  for (const Span& s : doubtful_bytes(p)) n += s.to - s.from;
  return n;
}

// Hands on what the tracks heard of one stretch: a reading alone as it is;
// several merged as copies are, the most clearly heard first. Readings of
// which nothing proves the program (name, address or length in doubt) are
// left out where another reading proves it; where none does, the one with the
// fewest bytes in doubt is kept.
void hand_on_stretch(Decoder& d, Stretch& s) {
  std::vector<Reading>& readings = s.readings;
  if (readings.size() == 1) {
    hand_on(d, readings[0].program);
    return;
  }
  std::vector<std::pair<int, size_t>> order;  // bytes in doubt (ok first), reading
  for (size_t k = 0; k < readings.size(); ++k)
    order.emplace_back(doubtful_count(readings[k].program), k);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const Reading& x = readings[a.second];
    const Reading& y = readings[b.second];
    if (x.program.ok != y.program.ok) return x.program.ok;
    if (a.first != b.first) return a.first < b.first;
    return x.track < y.track;
  });
  Copies heard;
  for (const auto& [count, k] : order) {
    const Program& p = readings[k].program;
    copies_add(heard, p, doubtful_bytes(p), readings[k].track);
  }
  const bool proven = std::any_of(heard.programs.begin(), heard.programs.end(),
                                  [](const Merged& m) { return m.keyed; });
  size_t best = 0;
  int least = -1;
  for (size_t k = 0; k < heard.programs.size(); ++k) {
    int n = 0;
    for (const Span& span : heard.programs[k].doubt) n += span.to - span.from;
    if (least < 0 || n < least) {
      least = n;
      best = k;
    }
  }
  const std::vector<std::string> labels(std::begin(TRACK_LABELS), std::end(TRACK_LABELS));
  for (size_t k = 0; k < heard.programs.size(); ++k) {
    const Merged& m = heard.programs[k];
    if (proven ? !m.keyed : k != best) continue;
    hand_on(d, m.copies.size() > 1 ? merged_program(m, labels) : merged_program(m));
  }
}

// Takes a track's reading into the stretch of the recording it overlaps
// (joining the stretches it bridges), or into a stretch of its own.
void add_reading(Decoder& d, int track, const Program& p) {
  std::vector<Stretch>& pending = d.pending;
  const double from = p.began, to = std::max(p.began, p.end);
  size_t first = 0;
  while (first < pending.size() && pending[first].to + STRETCH_SLACK < from) ++first;
  if (first == pending.size() || pending[first].from > to + STRETCH_SLACK) {
    Stretch s;
    s.from = from;
    s.to = to;
    s.readings.push_back({p, track});
    pending.insert(pending.begin() + static_cast<long>(first), std::move(s));
    return;
  }
  Stretch& s = pending[first];
  s.readings.push_back({p, track});
  s.from = std::min(s.from, from);
  s.to = std::max(s.to, to);
  size_t last = first + 1;
  while (last < pending.size() && pending[last].from <= s.to + STRETCH_SLACK) {
    for (Reading& r : pending[last].readings) s.readings.push_back(std::move(r));
    s.to = std::max(s.to, pending[last].to);
    ++last;
  }
  pending.erase(pending.begin() + static_cast<long>(first + 1),
                pending.begin() + static_cast<long>(last));
}

// Hands on the stretches at the front of the recording that every track has
// given its reading of, or can no longer: a track that follows nothing begun
// in the stretch, whose ear has heard past it, and which holds no header that
// began in it. A header whose data block another track heard past is handed
// on alone at once: the data block it waits for has gone by.
void settle(Decoder& d) {
  while (!d.pending.empty() && !d.stopped) {
    const Stretch& s = d.pending.front();
    const double until = s.to * d.rate;
    bool forced = false;
    bool done = true;
    for (int k = 0; k < d.tracks; ++k) {
      Track& t = d.track[k];
      const bool past = t.settled - t.shift > until && reader_follows_nothing_by(t.reader, until);
      const bool holds = t.assembly.have_header && leader_began(*t.assembly.header) <= until;
      if (past && holds && t.assembly.header->end_at + HEARD_PAST * d.rate < until) {
        assembly_finish(t.assembly);
        t.reader.expect = {};
        forced = true;
      } else if (!past || holds) {
        done = false;
      }
    }
    if (forced) continue;
    if (!done) return;
    Stretch heard = std::move(d.pending.front());
    d.pending.erase(d.pending.begin());
    hand_on_stretch(d, heard);
  }
}

// Keeps the offsets between the two channels' crossings of one chunk (each of
// the second channel's against the first channel's nearest one the same way,
// within the largest delay) while a leader is heard, and takes the delay as
// their median. Each leader is measured anew.
void measure(Alignment& a, bool leader, const Crossing* left, int nl, const Crossing* right,
             int nr) {
  if (leader && !a.leader) a.kept = 0;
  a.leader = leader;
  int added = 0;
  if (leader) {
    const double lag = a.max_lag;
    int j = 0;
    for (int k = 0; k < nr; ++k) {
      const Crossing& r = right[k];
      const int way = r.falling ? 1 : 0;
      double best = lag + 1;
      if (a.have_left[way] && std::fabs(r.time - a.last_left[way].time) < std::fabs(best))
        best = r.time - a.last_left[way].time;
      while (j < nl && left[j].time < r.time - lag) ++j;
      for (int i = j; i < nl && left[i].time <= r.time + lag; ++i)
        if (left[i].falling == r.falling && std::fabs(r.time - left[i].time) < std::fabs(best))
          best = r.time - left[i].time;
      if (std::fabs(best) > lag) continue;
      a.offsets[a.kept % ALIGN_KEEP] = static_cast<float>(best);
      ++a.kept;
      ++added;
    }
  }
  bool taken[2] = {};
  for (int i = nl - 1; i >= 0 && !(taken[0] && taken[1]); --i) {
    const int way = left[i].falling ? 1 : 0;
    if (taken[way]) continue;
    a.last_left[way] = left[i];
    a.have_left[way] = taken[way] = true;
  }
  if (added == 0 || a.kept < ALIGN_LEAST) return;
  float sorted[ALIGN_KEEP];
  const int n = std::min(a.kept, ALIGN_KEEP);
  std::copy_n(a.offsets, n, sorted);
  std::nth_element(sorted, sorted + n / 2, sorted + n);
  a.delay = std::clamp(static_cast<double>(sorted[n / 2]), -1.0 * a.max_lag, 1.0 * a.max_lag);
}

}  // namespace

namespace {

// The aligned sum of the chunk of `count` frames that follows the history in
// the alignment's buffers: each channel moved by half the delay (the first
// later, the second earlier), read between samples, and averaged. Then keeps
// the chunk's last frames as the history for the next.
TAPETONE_WIDE void form_sum(Alignment& a, int count, float* out) {
  const double lag_left = a.centre + a.delay / 2;
  const double lag_right = a.centre - a.delay / 2;
  const int at_left = static_cast<int>(std::floor(lag_left));
  const int at_right = static_cast<int>(std::floor(lag_right));
  const auto w_left = static_cast<float>(lag_left - at_left);
  const auto w_right = static_cast<float>(lag_right - at_right);
  const float* l = a.left + ALIGN_HISTORY - at_left;
  const float* r = a.right + ALIGN_HISTORY - at_right;
  const float l0 = 0.5f * (1 - w_left), l1 = 0.5f * w_left;
  const float r0 = 0.5f * (1 - w_right), r1 = 0.5f * w_right;
  for (int i = 0; i < count; ++i) out[i] = l0 * l[i] + l1 * l[i - 1] + r0 * r[i] + r1 * r[i - 1];
  std::memmove(a.left, a.left + count, sizeof(float) * ALIGN_HISTORY);
  std::memmove(a.right, a.right + count, sizeof(float) * ALIGN_HISTORY);
}

// The frames since the last crossing that may still end a block: as the
// single track had it, for each track with a reader.
void idle(const Decoder& d, Track& t) {
  const double settled = t.settled - t.shift;
  reader_idle(t.reader, settled, t.open_peak);
  take_block(d, t);
  // A header whose data block can no longer come is handed on alone now,
  // not when the next block ends.
  if (t.assembly.have_header && reader_past(t.reader, settled, assembly_data_until(t.assembly))) {
    assembly_finish(t.assembly);
    t.reader.expect = {};
  }
}

// Copies the first two of `channels` interleaved channels of `count` frames
// into `left` and `right`.
TAPETONE_WIDE void split(const float* samples, int channels, int count, float* left, float* right) {
  if (channels == 2) {
    // The common case, with a stride the compiler knows.
    for (int i = 0; i < count; ++i) {
      left[i] = samples[2 * i];
      right[i] = samples[2 * i + 1];
    }
  } else {
    for (int i = 0; i < count; ++i) {
      left[i] = samples[i * channels];
      right[i] = samples[i * channels + 1];
    }
  }
}

// The crossings of one chunk that a channel's ear heard ahead, chunk `chunk`
// of `ahead` for track `k`; or, without `ahead`, heard now from `samples`.
int channel_crossings(Decoder& d, int k, const EarsAhead* ahead, int chunk, const float* samples,
                      int count, const Crossing** out) {
  if (ahead == nullptr) {
    *out = d.crossings[k];
    return listen(d.track[k], samples, count, d.crossings[k]);
  }
  const size_t u = static_cast<size_t>(k);
  const size_t c = static_cast<size_t>(chunk);
  const int from = ahead->from[u][c];
  *out = ahead->crossings[u].data() + from;
  d.track[k].settled = ahead->settled[u][c];
  d.track[k].open_peak = ahead->open_peak[u][c];
  return ahead->from[u][c + 1] - from;
}

// Hears one chunk of two channels or more as the three tracks (or the
// aligned sum alone, the channels' ears kept for the alignment).
void hear_stereo(Decoder& d, const float* samples, int count, const EarsAhead* ahead, int chunk) {
  Alignment& a = d.align;
  split(samples, d.channels, count, a.left + ALIGN_HISTORY, a.right + ALIGN_HISTORY);
  const auto at = static_cast<double>(d.frames);
  // The figures measured ahead serve where the chunk is one of the grid's.
  if (ahead != nullptr && watch_whole(d.track[0].watch, count, at) &&
      watch_whole(d.track[1].watch, count, at)) {
    watch_take(d.track[0].watch, ahead->figures[0][static_cast<size_t>(chunk)], at);
    watch_take(d.track[1].watch, ahead->figures[1][static_cast<size_t>(chunk)], at);
  } else {
    watch_chunk(d.track[0].watch, a.left + ALIGN_HISTORY, 1, count, at);
    watch_chunk(d.track[1].watch, a.right + ALIGN_HISTORY, 1, count, at);
  }
  const Crossing* left = nullptr;
  const Crossing* right = nullptr;
  const int nl = channel_crossings(d, 0, ahead, chunk, a.left + ALIGN_HISTORY, count, &left);
  if (d.reads[0]) read(d, d.track[0], left, nl);
  const int nr = channel_crossings(d, 1, ahead, chunk, a.right + ALIGN_HISTORY, count, &right);
  if (d.reads[1]) read(d, d.track[1], right, nr);
  bool leader = false;
  for (int k = 0; k < TRACKS; ++k)
    if (d.reads[k] && d.track[k].reader.state == ReaderState::leader) leader = true;
  measure(a, leader, left, nl, right, nr);
  form_sum(a, count, d.samples);
  watch_chunk(d.track[MIX_TRACK].watch, d.samples, 1, count, at);
  hear(d, d.track[MIX_TRACK], d.samples, count, d.crossings[MIX_TRACK]);
}

// Hears `frames` frames, chunk by chunk, the channels' ears' crossings taken
// from `ahead` where given.
void feed(Decoder& d, const float* samples, int64_t frames, const EarsAhead* ahead) {
  for (int chunk = 0; frames > 0 && !d.stopped; ++chunk) {
    const int count = static_cast<int>(std::min<int64_t>(frames, CHUNK));
    if (d.stereo) {
      hear_stereo(d, samples, count, ahead, chunk);
    } else {
      const float* mono = samples;
      if (d.channels > 1 && ahead == nullptr) {
        const int c = d.track[0].channel;
        for (int i = 0; i < count; ++i) d.samples[i] = samples[i * d.channels + c];
        mono = d.samples;
      }
      const Crossing* crossings = nullptr;
      const int found = channel_crossings(d, 0, ahead, chunk, mono, count, &crossings);
      const auto at = static_cast<double>(d.frames);
      // The figures measured ahead serve where the chunk is one of the grid's.
      if (ahead != nullptr && watch_whole(d.track[0].watch, count, at))
        watch_take(d.track[0].watch, ahead->figures[0][static_cast<size_t>(chunk)], at);
      else if (mono == samples && d.channels > 1)
        watch_chunk(d.track[0].watch, samples + d.track[0].channel, d.channels, count, at);
      else
        watch_chunk(d.track[0].watch, mono, 1, count, at);
      read(d, d.track[0], crossings, found);
    }
    for (int k = 0; k < d.tracks; ++k)
      if (d.reads[k]) idle(d, d.track[k]);
    // The noise before each leader, for each track (a channel that is not
    // read itself follows the aligned sum's leaders).
    for (int k = 0; k < d.tracks; ++k)
      watch_leader(d.track[k].watch, d.track[d.reads[k] ? k : MIX_TRACK].reader, d.rate);
    if (!d.pending.empty()) settle(d);
    samples += static_cast<int64_t>(count) * d.channels;
    frames -= count;
    d.frames += count;
  }
}

}  // namespace

std::unique_ptr<Decoder> decoder_new(int rate, int channels, Channel channel, ProgramSink sink) {
  auto d = std::make_unique<Decoder>();
  decoder_start(*d, rate, channels, channel, std::move(sink));
  return d;
}

void decoder_start(Decoder& d, int rate, int channels, Channel channel, ProgramSink sink) {
  rules_from_environment();
  d.rate = rate;
  d.channels = std::max(1, channels);
  d.frames = 0;
  d.sink = std::move(sink);
  d.stopped = false;
  d.pending.clear();
  d.stereo = d.channels > 1 && (channel == Channel::automatic || channel == Channel::mix);
  Alignment& a = d.align;
  a.max_lag = static_cast<int>(std::ceil(MAX_DELAY * rate));
  a.centre = a.max_lag / 2.0 + 1;
  a.delay = 0;
  a.leader = false;
  a.kept = 0;
  a.have_left[0] = a.have_left[1] = false;
  std::fill(std::begin(a.left), std::end(a.left), 0.0f);
  std::fill(std::begin(a.right), std::end(a.right), 0.0f);
  for (int k = 0; k < TRACKS; ++k) {
    d.track[k].channel = k;
    d.track[k].shift = 0;
    d.reads[k] = false;
    d.track[k].kind = k == 0 ? TrackKind::left : k == 1 ? TrackKind::right : TrackKind::sum;
    watch_start(d.track[k].watch);
  }
  if (!d.stereo) {
    d.tracks = 1;
    d.reads[0] = true;
    d.track[0].channel = d.channels > 1 && channel == Channel::right ? 1 : 0;
    d.track[0].kind = d.channels == 1           ? TrackKind::mono
                      : d.track[0].channel == 1 ? TrackKind::right
                                                : TrackKind::left;
  } else {
    d.tracks = TRACKS;
    d.track[MIX_TRACK].shift = a.centre;
    for (int k = 0; k < TRACKS; ++k) d.reads[k] = channel == Channel::automatic || k == MIX_TRACK;
  }
  // The three tracks' readings meet in the stretches; a track heard alone
  // hands its programs on as they come.
  const bool merging = d.stereo && channel == Channel::automatic;
  Decoder* decoder = &d;
  for (int k = 0; k < TRACKS; ++k) {
    Track& t = d.track[k];
    ear_start(t.ear, rate);
    t.settled = ear_settled(t.ear);
    t.open_peak = 0;
    reader_start(t.reader, rate);
    t.assembly.rate = rate;
    t.assembly.stopped = false;
    t.assembly.have_header = false;
    if (merging)
      t.assembly.sink = [decoder, k](const Program& p) {
        add_reading(*decoder, k, p);
        return !decoder->stopped;
      };
    else
      t.assembly.sink = [decoder](const Program& p) {
        hand_on(*decoder, p);
        return !decoder->stopped;
      };
  }
}

void decoder_feed(Decoder& d, const float* samples, int64_t frames) {
  feed(d, samples, frames, nullptr);
}

void decoder_hear_ahead(Decoder& d, const float* samples, int64_t frames, EarsAhead& ahead) {
  const int ears = d.stereo ? 2 : 1;
  ahead.frames = frames;
  ahead.ears = ears;
  // An ear finds at most one crossing a step: the room for that many is
  // taken at once, and only the part the crossings fill is ever touched.
  const int64_t chunks = (frames + CHUNK - 1) / CHUNK;
  for (int k = 0; k < ears; ++k) {
    ahead.from[k].assign(1, 0);
    ahead.from[k].reserve(static_cast<size_t>(chunks + 1));
    ahead.settled[k].clear();
    ahead.settled[k].reserve(static_cast<size_t>(chunks));
    ahead.open_peak[k].clear();
    ahead.open_peak[k].reserve(static_cast<size_t>(chunks));
    ahead.figures[k].clear();
    ahead.figures[k].reserve(static_cast<size_t>(chunks));
    const auto most = static_cast<size_t>(frames / d.track[k].ear.step + chunks + 1);
    if (ahead.crossings[k].capacity() < most) ahead.crossings[k].reserve(most);
  }
  float split_samples[2][CHUNK];
  Crossing* const found_now = d.ahead_crossings;
  while (frames > 0) {
    const int count = static_cast<int>(std::min<int64_t>(frames, CHUNK));
    const float* heard[2] = {samples, nullptr};
    if (d.stereo) {
      split(samples, d.channels, count, split_samples[0], split_samples[1]);
      heard[0] = split_samples[0];
      heard[1] = split_samples[1];
    } else if (d.channels > 1) {
      const int c = d.track[0].channel;
      for (int i = 0; i < count; ++i) split_samples[0][i] = samples[i * d.channels + c];
      heard[0] = split_samples[0];
    }
    for (int k = 0; k < ears; ++k) {
      Track& t = d.track[k];
      const int found = ear_crossings(t.ear, t.shift, heard[k], count, found_now);
      std::vector<Crossing>& room = ahead.crossings[k];
      const auto used = static_cast<size_t>(ahead.from[k].back());
      room.resize(used);
      room.insert(room.end(), found_now, found_now + found);
      ahead.from[k].push_back(static_cast<int>(room.size()));
      ahead.settled[k].push_back(ear_settled(t.ear));
      ahead.open_peak[k].push_back(t.ear.peak);
      // The channels are measured here, beside their ears: the hearing
      // thread, which reads the blocks, is the one the whole run waits for.
      ahead.figures[k].push_back(chunk_figures(heard[k], 1, count, 0));
    }
    samples += static_cast<int64_t>(count) * d.channels;
    frames -= count;
  }
}

void decoder_feed_ahead(Decoder& d, const float* samples, int64_t frames, const EarsAhead& ahead) {
  feed(d, samples, frames, &ahead);
}

Hearing decoder_hearing(const Decoder& d) {
  Hearing h;
  // The track farthest into a block, the aligned sum first where alike.
  const Track* shown = &d.track[0];
  if (d.stereo) {
    int best = -1;
    for (const int k : {MIX_TRACK, 0, 1}) {
      if (!d.reads[k]) continue;
      const ReaderState s = d.track[k].reader.state;
      const int score = s == ReaderState::block ? 2 : s == ReaderState::leader ? 1 : 0;
      if (score > best) {
        best = score;
        shown = &d.track[k];
      }
    }
  }
  const Reader& r = shown->reader;
  const Assembly& assembly = shown->assembly;
  if (r.state == ReaderState::hunt) return h;
  h.tone = true;
  const double period = reader_period(r);
  const double nominal = 2.0 * LONG_HALF * d.rate / SAMPLE_RATE;
  h.speed = period > 0 ? nominal / period : 1.0;
  h.in_block = r.state == ReaderState::block;
  // A header waiting for its data block names the program; so does the header
  // being read, once its name is in.
  const HeardBlock& block = *r.heard;
  const HeardBlock* header = assembly.have_header ? assembly.header.get() : nullptr;
  const bool reading_header = reader_in_header(r);
  if (reading_header) header = &block;
  // Between a header and its data block the reader keeps the header's polarity.
  h.data_leader = !h.in_block && header != nullptr && !reading_header;
  h.polarity = h.in_block || h.data_leader;
  h.inverted = h.polarity && r.inverted;
  if (header != nullptr && header->size >= HEADER_NAME_AT + NAME_SIZE) {
    h.named = true;
    std::copy(header->bytes + HEADER_NAME_AT, header->bytes + HEADER_NAME_AT + NAME_SIZE, h.name);
  }
  if (header == nullptr || header->size < HEADER_FILL_AT) return h;
  const int length = header->bytes[HEADER_LENGTH_AT] | header->bytes[HEADER_LENGTH_AT + 1] << 8;
  const int total = HEADER_BLOCK_SIZE + COUNT_BYTES + length;
  int done = reading_header ? block.size : HEADER_BLOCK_SIZE;
  if (!reading_header && h.in_block) done += block.size;
  h.percent = std::clamp(done * 100 / total, 0, 100);
  return h;
}

LiveFigures decoder_live(const Decoder& d) {
  LiveFigures live;
  const Hearing h = decoder_hearing(d);
  live.tone = h.tone;
  live.speed = h.speed;
  live.polarity_known = h.polarity;
  live.inverted = h.inverted;
  live.channels = d.stereo ? 2 : 1;
  for (int k = 0; k < live.channels; ++k) {
    const Watch& w = d.track[k].watch;
    Recent recent;
    LiveChannel& c = live.channel[k];
    if (!watch_recent(w, d.rate, recent)) continue;
    c.heard = true;
    c.level = recent.peak > 0 ? std::max(-120.0, 20 * std::log10(static_cast<double>(recent.peak)))
                              : -120.0;
    c.clipped = recent.clipped;
    if (h.tone && w.last_noise >= 0) {
      c.snr_known = true;
      const double signal = std::max(0.0, recent.power - w.last_noise);
      c.snr = w.last_noise <= 0 ? SNR_CEILING
              : signal > 0      ? std::min(SNR_CEILING, 10 * std::log10(signal / w.last_noise))
                                : 0;
    }
  }
  if (d.stereo && d.align.kept >= ALIGN_LEAST) {
    live.delay_known = true;
    live.delay_us = d.align.delay / d.rate * 1e6;
  }
  return live;
}

void decoder_finish(Decoder& d) {
  const auto end = static_cast<double>(d.frames);
  for (int k = 0; k < d.tracks; ++k) watch_end(d.track[k].watch, end);
  for (int k = 0; k < d.tracks; ++k) {
    if (!d.reads[k]) continue;
    Track& t = d.track[k];
    bool have_open = false;
    float open = 0;
    // Keeps the crossings before the end of the recording; the first after it
    // closes the half open there.
    auto before_end = [&](Crossing* crossings, int found) {
      int kept = 0;
      while (kept < found && crossings[kept].time < end) ++kept;
      if (kept < found && !have_open) {
        have_open = true;
        open = crossings[kept].peak;
      }
      return kept;
    };
    if (!d.stopped && d.frames > 0) {
      Crossing crossings[CHUNK];
      if (k == MIX_TRACK) {
        // The sum hears late: the channels' last frames, mirrored about the
        // end as an ear mirrors them, bring it up to the end.
        Alignment& a = d.align;
        const int pad = static_cast<int>(std::ceil(a.centre)) + 1;
        for (int m = 0; m < pad; ++m) {
          a.left[ALIGN_HISTORY + m] = a.left[ALIGN_HISTORY - 1 - m];
          a.right[ALIGN_HISTORY + m] = a.right[ALIGN_HISTORY - 1 - m];
        }
        float sum[CHUNK];
        form_sum(a, pad, sum);
        read(d, t, crossings, before_end(crossings, listen(t, sum, pad, crossings)));
      }
      int found = ear_flush(t.ear, crossings);
      if (t.shift != 0)
        for (int i = 0; i < found; ++i) crossings[i].time -= t.shift;
      read(d, t, crossings, before_end(crossings, found));
    }
    reader_finish(t.reader, end, have_open ? open : t.ear.open_peak);
    take_block(d, t);
    assembly_finish(t.assembly);
  }
  while (!d.pending.empty()) {
    Stretch heard = std::move(d.pending.front());
    d.pending.erase(d.pending.begin());
    hand_on_stretch(d, heard);
  }
}

}  // namespace tapetone::decode
