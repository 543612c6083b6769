// The recording readers: a recording file as the decoder takes it, in chunks
// of frames, and as the waveform reads it. openWav(file) (a WAV file, in a
// window or a worker) and openAudio(file) (any other, decoded by the browser in
// a window) give, or null for a file that is not one of theirs:
//   rate, channels (the first two of the file's), frames;
//   chunks(most), an async generator of its frames in order, at most `most` at
//     a time, each either {count, fill(heap, at)}, which writes them interleaved
//     as floats at heap[at], or {count, pcm16}, the bytes of 16-bit samples as
//     the decoder's 16-bit buffer takes them (each chunk is used before the
//     next is asked for);
//   for the waveform either at(k) (the first channel, held in memory) or
//     detail(from, to), a promise of `at` for frames `from` to `to`.
//
// A PCM or float WAV file is read by the page itself (in the decoder's worker),
// at its own rate, as a stream through two buffers of a few megabytes, the
// next filled while one is heard: a stream hands a file over faster than
// slices of it, and the page holds a few megabytes of a long recording, not
// all of it; the waveform reads what it shows again. Any other recording is
// decoded by the browser, whole, at the rate its header states.

const RATE = 44100;  // the browser's rate for a recording whose rate cannot be told
const PIECE = 4 << 20;  // the bytes of each of the WAV stream's two buffers

// The sample rate a recording's header states (WAV, FLAC, Ogg Vorbis), so that
// the browser decodes it without resampling; 44,100 when it cannot be told.
function statedRate(b) {
  const text = (at, s) => [...s].every((c, k) => b[at + k] === c.charCodeAt(0));
  const u32 = (at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
  let rate = 0;
  if (b.length >= 28 && text(0, 'RIFF') && text(8, 'WAVE')) {
    for (let at = 12; at + 8 <= b.length && at < 4096; at += 8 + u32(at + 4) + (u32(at + 4) & 1)) {
      if (text(at, 'fmt ')) { rate = u32(at + 12); break; }
    }
  } else if (b.length >= 21 && text(0, 'fLaC')) {
    rate = (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
  } else if (text(0, 'OggS')) {
    for (let at = 0; at + 16 < Math.min(b.length, 512); ++at) if (b[at] === 1 && text(at + 1, 'vorbis')) { rate = u32(at + 12); break; }
  }
  return rate >= 8000 && rate <= 384000 ? rate : RATE;
}

// A reader of `stream` that fills `buffer` from byte `at` on as far as the
// stream goes and gives {buffer, n}: the buffer and the bytes put there, 0 at
// the end. It copies the stream's chunks: a byte reader (which fills the
// buffer itself) was seen to wait for ever in a worker on a file written
// again since it was chosen.
function filler(stream) {
  const reader = stream.getReader();
  let rest = new Uint8Array(0);
  return async (buffer, at) => {
    while (rest.length === 0) {
      const {done, value} = await reader.read();
      if (done) return {buffer, n: 0};
      rest = value;
    }
    const n = Math.min(rest.length, buffer.byteLength - at);
    new Uint8Array(buffer, at, n).set(rest.subarray(0, n));
    rest = rest.subarray(n);
    return {buffer, n};
  };
}

// A PCM (8, 16, 24, 32-bit) or float (32-bit) WAV file, read as a stream; null
// for any other file.
async function wavSource(file) {
  const head = new Uint8Array(await file.slice(0, 65536).arrayBuffer());
  const headView = new DataView(head.buffer);
  const text = (at, s) => [...s].every((c, k) => head[at + k] === c.charCodeAt(0));
  if (head.length < 44 || !text(0, 'RIFF') || !text(8, 'WAVE')) return null;
  let format = 0, fileChannels = 0, rate = 0, bits = 0, dataAt = -1, dataSize = 0;
  for (let at = 12; at + 8 <= head.length;) {
    const size = headView.getUint32(at + 4, true);
    if (text(at, 'fmt ') && at + 24 <= head.length) {
      format = headView.getUint16(at + 8, true);
      fileChannels = headView.getUint16(at + 10, true);
      rate = headView.getUint32(at + 12, true);
      bits = headView.getUint16(at + 22, true);
      if (format === 0xfffe && at + 34 <= head.length) format = headView.getUint16(at + 32, true);
    } else if (text(at, 'data')) {
      dataAt = at + 8;
      dataSize = Math.min(size, file.size - dataAt);
      break;
    }
    at += 8 + size + (size & 1);
  }
  const bytes = bits / 8;
  const known = (format === 1 && [8, 16, 24, 32].includes(bits)) || (format === 3 && bits === 32);
  if (dataAt < 0 || !known || fileChannels < 1) return null;
  const stride = bytes * fileChannels;
  const frames = Math.floor(dataSize / stride);
  const channels = Math.min(2, fileChannels);
  // The sample at byte `o` of `buffer`'s views.
  const sampler = (all, view) => {
    if (format === 3) return (o) => view.getFloat32(o, true);
    if (bits === 8) return (o) => (all[o] - 128) / 128;
    if (bits === 16) return (o) => view.getInt16(o, true) / 32768;
    if (bits === 24) return (o) => ((all[o + 2] << 24 | all[o + 1] << 16 | all[o] << 8) >> 8) / 8388608;
    return (o) => view.getInt32(o, true) / 2147483648;
  };
  // 16-bit samples of one or two channels go to the decoder as they are.
  const pcm16 = bits === 16 && format === 1 && fileChannels <= 2;
  // Writes `count` frames from byte `from` of `buffer` as floats at heap[at].
  const convert = (buffer, from, count, heap, at) => {
    const sample = sampler(new Uint8Array(buffer), new DataView(buffer));
    for (let k = 0; k < count; ++k) {
      const o = from + k * stride;
      for (let c = 0; c < channels; ++c) heap[at + k * channels + c] = sample(o + c * bytes);
    }
  };
  return {
    rate, channels, frames,
    async *chunks(most) {
      const read = filler(file.slice(dataAt, dataAt + frames * stride).stream());
      // Two buffers in turn: the browser reads into one while the decoder
      // hears the other. Whole frames go to the decoder; the bytes of a
      // frame cut by a read go first in the next buffer, before the rest.
      const size = PIECE - PIECE % stride;
      let next = read(new ArrayBuffer(size), 0);
      let spare = new ArrayBuffer(size);
      let kept = 0;
      for (;;) {
        const got = await next;
        if (got.n === 0) break;
        const buffer = got.buffer;
        const have = kept + got.n;
        const whole = Math.floor(have / stride);
        kept = have - whole * stride;
        new Uint8Array(spare).set(new Uint8Array(buffer, whole * stride, kept));
        next = read(spare, kept);
        for (let f = 0; f < whole; f += most) {
          const count = Math.min(most, whole - f);
          yield pcm16 ? {count, pcm16: new Uint8Array(buffer, f * stride, count * stride)}
            : {count, fill: (heap, at) => convert(buffer, f * stride, count, heap, at)};
        }
        spare = buffer;
      }
    },
    async detail(from, to) {
      const buffer = await file.slice(dataAt + from * stride, dataAt + to * stride).arrayBuffer();
      const sample = sampler(new Uint8Array(buffer), new DataView(buffer));
      const last = Math.floor(buffer.byteLength / stride) - 1;
      return (k) => (k - from >= 0 && k - from <= last ? sample((k - from) * stride) : 0);
    },
  };
}

// Any other recording, decoded by the browser at the rate its header states.
async function audioSource(file) {
  const bytes = await file.arrayBuffer();
  const context = new OfflineAudioContext(1, 1, statedRate(new Uint8Array(bytes, 0, Math.min(bytes.byteLength, 4096))));
  const audio = await context.decodeAudioData(bytes);
  const channels = Math.min(2, audio.numberOfChannels);
  const data = [];
  for (let c = 0; c < channels; ++c) data.push(audio.getChannelData(c));
  return {
    rate: audio.sampleRate, channels, frames: audio.length,
    async *chunks(most) {
      for (let from = 0; from < audio.length; from += most) {
        const count = Math.min(most, audio.length - from);
        yield {
          count,
          fill(heap, at) {
            if (channels === 1) { heap.set(data[0].subarray(from, from + count), at); return; }
            const l = data[0], r = data[1];
            for (let k = 0; k < count; ++k) { heap[at + 2 * k] = l[from + k]; heap[at + 2 * k + 1] = r[from + k]; }
          },
        };
      }
    },
    at: (k) => data[0][k],
  };
}

// The WAV file `file` read as a stream, or null when it is none (this works
// in a worker too).
export async function openWav(file) {
  try {
    return await wavSource(file);
  } catch (e) {
    return null;
  }
}

// Any other recording `file`, decoded by the browser (in a window only), or
// null when it is none this browser can read.
export async function openAudio(file) {
  try {
    return await audioSource(file);
  } catch (e) {
    return null;
  }
}
