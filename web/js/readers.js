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
// A PCM or float WAV file is read by the page itself, at its own rate: a
// reading thread of its own (read.worker.js) reads its samples in slices
// into a few buffers of two megabytes that go round between it and the
// decoder, so that the file is read while the decoder hears what came before
// (openWav(file, {piece}) reads it in pieces of `piece` bytes instead). The
// page holds those few megabytes of a long recording, not all of it; the
// waveform reads what it shows again. Any other recording is decoded by the
// browser, whole, at the rate its header states.

const RATE = 44100;  // the browser's rate for a recording whose rate cannot be told
const PIECE = 2 << 20;  // the bytes of each of the buffers a WAV file is read into
const PIECES = 4;  // the buffers a WAV file is read into, in turn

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

// The reading thread (read.worker.js), made when first needed and kept: it
// reads one file at a time, each read under a number of its own.
let readingThread = null;
let reads = 0;

// The bytes `from` to `to` of `file`, read by the reading thread into `count`
// buffers of `size` bytes that go round between it and this thread: an async
// generator of views of the bytes, in order, each a buffer's worth (the last
// one shorter), whose buffer goes back to be filled again when the next is
// asked for. At most the `count` buffers are ever held.
async function* pieces(file, from, to, size, count) {
  readingThread ||= new Worker(new URL('read.worker.js', import.meta.url));
  const thread = readingThread;
  const id = ++reads;
  const arrived = [];
  let wake = null;
  // Pieces of a read given up before may still come: they are dropped.
  thread.onmessage = (e) => {
    if (e.data.id !== id) return;
    arrived.push(e.data);
    if (wake) { const w = wake; wake = null; w(); }
  };
  const buffers = Array.from({length: count}, () => new ArrayBuffer(size));
  thread.postMessage({op: 'read', id, file, from, to, buffers}, buffers);
  let ended = false;
  try {
    for (;;) {
      if (arrived.length === 0) await new Promise((resolve) => { wake = resolve; });
      const m = arrived.shift();
      if (m.failure) {
        ended = true;
        throw new Error(`the browser could not read on (${m.failure}); a file changed, moved or removed since it was chosen must be chosen again`);
      }
      if (m.n === 0) { ended = true; return; }
      yield new Uint8Array(m.buffer, 0, m.n);
      thread.postMessage({op: 'give', buffer: m.buffer}, [m.buffer]);
    }
  } finally {
    if (!ended) thread.postMessage({op: 'stop'});
    thread.onmessage = null;
  }
}

// A PCM (8, 16, 24, 32-bit) or float (32-bit) WAV file, read in pieces of
// `piece` bytes; null for any other file.
async function wavSource(file, piece) {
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
      // Whole frames go to the decoder: a frame cut by the end of a piece goes
      // as a chunk of its own, its bytes joined.
      let cut = new Uint8Array(0);
      const wholeFrames = function* (bytes) {
        for (let f = 0, whole = Math.floor(bytes.length / stride); f < whole; f += most) {
          const count = Math.min(most, whole - f);
          const some = bytes.subarray(f * stride, (f + count) * stride);
          yield pcm16 ? {count, pcm16: some}
            : {count, fill: (heap, at) => convert(some.buffer, some.byteOffset, count, heap, at)};
        }
      };
      for await (const bytes of pieces(file, dataAt, dataAt + frames * stride, piece, PIECES)) {
        let at = 0;
        if (cut.length) {
          at = Math.min(stride - cut.length, bytes.length);
          const joined = new Uint8Array(cut.length + at);
          joined.set(cut);
          joined.set(bytes.subarray(0, at), cut.length);
          cut = joined;
          if (cut.length < stride) continue;
          yield* wholeFrames(cut);
          cut = new Uint8Array(0);
        }
        const rest = bytes.subarray(at);
        yield* wholeFrames(rest);
        cut = rest.slice(rest.length - rest.length % stride);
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
export async function openWav(file, {piece = PIECE} = {}) {
  try {
    return await wavSource(file, piece);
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
