#include "decode/decoder.h"

#include <algorithm>

namespace tapetone::decode {

namespace {

// One channel's (or the mix's) samples of `frames` interleaved frames.
void pick(const Decoder& d, const Track& t, const float* samples, int frames, float* out) {
  if (t.channel >= 0) {
    for (int i = 0; i < frames; ++i) out[i] = samples[i * d.channels + t.channel];
    return;
  }
  const float share = 1.0f / static_cast<float>(d.channels);
  for (int i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < d.channels; ++c) sum += samples[i * d.channels + c];
    out[i] = sum * share;
  }
}

// Hands a block the reader has finished to the assembly, and tells the reader
// what the header now waiting expects of its data block.
void take_block(Decoder& d, Reader& reader) {
  if (!reader.finished) return;
  reader.finished = false;
  assembly_block(d.assembly, *reader.heard);
  reader.expect = {assembly_data_length(d.assembly), assembly_data_until(d.assembly)};
}

// Hears crossings with a track's reader, taking each block it finishes.
void read(Decoder& d, Track& t, const Crossing* crossings, int count) {
  for (int done = 0; done < count;) {
    done += reader_hear(t.reader, crossings + done, count - done);
    take_block(d, t.reader);
  }
}

// Hears one chunk of a track's samples.
void hear(Decoder& d, Track& t, const float* mono, int count) {
  Crossing crossings[CHUNK];
  const int found = ear_hear(t.ear, mono, count, crossings);
  read(d, t, crossings, found);
}

// While two channels are heard: keeps the first that has found a leader.
void choose_track(Decoder& d) {
  for (int k = 0; k < d.tracks; ++k) {
    if (d.track[k].reader.state == ReaderState::hunt) continue;
    if (k != 0) {
      d.track[0].ear = d.track[k].ear;
      std::swap(d.track[0].reader, d.track[k].reader);
      d.track[0].channel = d.track[k].channel;
    }
    d.tracks = 1;
    return;
  }
}

}  // namespace

std::unique_ptr<Decoder> decoder_new(int rate, int channels, Channel channel, ProgramSink sink) {
  auto d = std::make_unique<Decoder>();
  decoder_start(*d, rate, channels, channel, std::move(sink));
  return d;
}

void decoder_start(Decoder& d, int rate, int channels, Channel channel, ProgramSink sink) {
  d.rate = rate;
  d.channels = std::max(1, channels);
  d.frames = 0;
  d.assembly.rate = rate;
  d.assembly.sink = std::move(sink);
  d.assembly.stopped = false;
  d.assembly.have_header = false;
  d.tracks = 1;
  if (d.channels == 1) {
    d.track[0].channel = 0;
  } else if (channel == Channel::mix) {
    d.track[0].channel = -1;
  } else if (channel == Channel::right) {
    d.track[0].channel = 1;
  } else if (channel == Channel::left) {
    d.track[0].channel = 0;
  } else {
    d.tracks = 2;
    d.track[0].channel = 0;
    d.track[1].channel = 1;
  }
  for (Track& t : d.track) {
    ear_start(t.ear, rate);
    reader_start(t.reader, rate);
  }
}

void decoder_feed(Decoder& d, const float* samples, int64_t frames) {
  float mono[CHUNK];
  while (frames > 0 && !d.assembly.stopped) {
    const int count = static_cast<int>(std::min<int64_t>(frames, CHUNK));
    for (int k = 0; k < d.tracks; ++k) {
      if (d.channels == 1) {
        hear(d, d.track[k], samples, count);
      } else {
        pick(d, d.track[k], samples, count, mono);
        hear(d, d.track[k], mono, count);
      }
    }
    if (d.tracks > 1) choose_track(d);
    if (d.tracks == 1) {
      Track& t = d.track[0];
      const double settled = ear_settled(t.ear);
      reader_idle(t.reader, settled, t.ear.peak);
      take_block(d, t.reader);
      // A header whose data block can no longer come is handed on alone now,
      // not when the next block ends.
      if (d.assembly.have_header &&
          reader_past(t.reader, settled, assembly_data_until(d.assembly))) {
        assembly_finish(d.assembly);
        t.reader.expect = {};
      }
    }
    samples += static_cast<int64_t>(count) * d.channels;
    frames -= count;
    d.frames += count;
  }
}

Hearing decoder_hearing(const Decoder& d) {
  Hearing h;
  const Reader& r = d.track[0].reader;
  if (d.tracks > 1 || r.state == ReaderState::hunt) return h;
  h.tone = true;
  const double period = r.state == ReaderState::block ? r.block.period : r.leader.period;
  const double nominal = 2.0 * LONG_HALF * d.rate / SAMPLE_RATE;
  h.speed = period > 0 ? nominal / period : 1.0;
  h.in_block = r.state == ReaderState::block;
  h.inverted = h.in_block && r.inverted;
  // A header waiting for its data block names the program; so does the header
  // being read, once its name is in.
  const HeardBlock& block = *r.heard;
  const HeardBlock* header = d.assembly.have_header ? d.assembly.header.get() : nullptr;
  const bool reading_header = h.in_block && r.block.kind_known && block.kind == BlockKind::header;
  if (reading_header) header = &block;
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

void decoder_finish(Decoder& d) {
  Track& t = d.track[0];
  if (!d.assembly.stopped && d.frames > 0) {
    Crossing crossings[CHUNK];
    const int found = ear_flush(t.ear, crossings);
    read(d, t, crossings, found);
  }
  reader_finish(t.reader, static_cast<double>(d.frames), t.ear.open_peak);
  take_block(d, t.reader);
  assembly_finish(d.assembly);
}

}  // namespace tapetone::decode
