// The decoder's own thread: a module worker that holds the decoder's
// WebAssembly part and hears every take, so that the page stays free to draw
// and answer however long the recording. It loads the part built with
// WebAssembly SIMD where the browser runs it, else the one for every browser.
// A WAV file is read here, its bytes by a reading thread of this worker's own
// (readers.js); any other recording is decoded by the page (only a window has
// the browser's audio decoder) and its samples sent.
//
// Messages from the page, answered in order:
//   {op: 'begin', name, rate, channels} -> {type: 'begun', ok}
//   {op: 'pcm16', bytes, frames, live} and {op: 'floats', samples, frames}: a
//     take's frames, interleaved; each answered by {type: 'fed', frames, ms}
//     (the time it took) after the rows it changed, with `live` (what the
//     decoder hears now, a JSON object) when the page asked for it
//   {op: 'file', file, piece} -> {type: 'file', wav: false} for a file that is not
//     WAV (nothing begun), else {type: 'file', wav: true, rate, channels,
//     frames, ok} and, once it is heard, {type: 'heard', failure, hearMs}
//     (progress in between as 'fed'); `piece`, when given, is the bytes read
//     at a time (the readers' own size otherwise)
//   {op: 'finish'} -> {type: 'finished', tally, summary, health} (health: the
//     tape's health over every take so far, the command line's text)
//   {op: 'clear'}
// Each change to the table comes first as {type: 'rows', fresh, rows}: the
// copies just heard (JSON objects) and the rows that changed, {k, json, image}.
import createTapetone from '../tapetone.js';
import {openWav} from './readers.js';

// The smallest module that uses a SIMD instruction (an i8x16 splat and its
// popcount); a browser validates it exactly when it runs WebAssembly SIMD.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
const simd = WebAssembly.validate(SIMD_PROBE);
const BLOCK = 65536;  // frames of a file heard at a time

const ready = createTapetone(simd ? {locateFile: (file, dir) => dir + file.replace(/\.wasm$/, '-simd.wasm')} : {});
let wasm = null;

// Posts the copies heard and the rows changed since the last look.
function update(count) {
  if (count === 0) return;
  const fresh = [];
  for (let k = 0; k < count; ++k) fresh.push(wasm.UTF8ToString(wasm._tt_fresh_json(k)));
  const rows = [];
  const images = [];
  for (let k = 0, n = wasm._tt_rows(); k < n; ++k) {
    if (!wasm._tt_row_changed(k)) continue;
    const at = wasm._tt_row_image(k);
    const image = wasm.HEAPU8.slice(at, at + wasm._tt_row_image_size(k));
    rows.push({k, json: wasm.UTF8ToString(wasm._tt_row_json(k)), image});
    images.push(image.buffer);
  }
  wasm._tt_seen();
  postMessage({type: 'rows', fresh, rows}, images);
}

function begin(name, rate, takeChannels) {
  const bytes = new TextEncoder().encode(name);
  wasm.HEAPU8.set(bytes, wasm._tt_take_name(bytes.length));
  if (wasm._tt_decode_start(rate, takeChannels) !== 0) return false;
  return true;
}

// The buffer is made before the memory's view is taken: making it may grow
// the memory, which gives it new views.
function feedPcm16(bytes, frames) {
  const at = wasm._tt_samples_pcm16(frames);
  wasm.HEAPU8.set(bytes, at);
  update(wasm._tt_feed_pcm16(frames));
}

function feedFloats(samples, frames) {
  const at = wasm._tt_samples(frames) >> 2;
  wasm.HEAPF32.set(samples, at);
  update(wasm._tt_feed(frames));
}

// The take has ended: what it heard, and the waveform's summary of it.
function finish() {
  update(wasm._tt_decode_finish());
  const runs = wasm._tt_summary_runs();
  const low = wasm._tt_summary_low() >> 2, high = wasm._tt_summary_high() >> 2;
  const summary = {lo: wasm.HEAPF32.slice(low, low + runs), hi: wasm.HEAPF32.slice(high, high + runs)};
  const tally = {programs: wasm._tt_take_programs(), damaged: wasm._tt_take_damaged()};
  const health = wasm.UTF8ToString(wasm._tt_health_text());
  postMessage({type: 'finished', tally, summary, health}, [summary.lo.buffer, summary.hi.buffer]);
}

// Hears the WAV file `file` whole, as a take of its own (read in pieces of
// `piece` bytes when given).
async function hearFile(file, piece) {
  const source = await openWav(file, piece ? {piece} : {});
  if (!source || source.frames === 0) {
    postMessage({type: 'file', wav: false});
    return;
  }
  const ok = begin(file.name, source.rate, source.channels);
  postMessage({type: 'file', wav: true, rate: source.rate, channels: source.channels, frames: source.frames, ok});
  if (!ok) return;
  let hearing = 0;  // milliseconds spent hearing, apart from reading
  let done = 0;
  let failure = null;
  let told = performance.now();
  try {
    for await (const chunk of source.chunks(BLOCK)) {
      const n = Math.min(chunk.count, source.frames - done);
      if (n <= 0) break;
      const t = performance.now();
      if (chunk.pcm16) {
        feedPcm16(chunk.pcm16.subarray(0, n * 2 * source.channels), n);
      } else {
        const at = wasm._tt_samples(n) >> 2;
        chunk.fill(wasm.HEAPF32, at);
        update(wasm._tt_feed(n));
      }
      done += n;
      hearing += performance.now() - t;
      if (performance.now() - told > 50) {
        postMessage({type: 'fed', frames: done});
        told = performance.now();
      }
    }
    if (done < source.frames) throw new Error(`${source.frames - done} of its ${source.frames} frames are missing`);
  } catch (e) {
    failure = e.message;
  }
  postMessage({type: 'heard', failure, hearMs: hearing, frames: done});
}

const handlers = {
  begin: (m) => postMessage({type: 'begun', ok: begin(m.name, m.rate, m.channels)}),
  pcm16: (m) => {
    const t = performance.now();
    feedPcm16(new Uint8Array(m.bytes), m.frames);
    const ms = performance.now() - t;
    postMessage({type: 'fed', frames: m.frames, ms, live: m.live ? wasm.UTF8ToString(wasm._tt_live_json()) : null});
  },
  floats: (m) => { feedFloats(m.samples, m.frames); postMessage({type: 'fed', frames: m.frames}); },
  file: (m) => hearFile(m.file, m.piece),
  finish: () => finish(),
  clear: () => wasm._tt_clear(),
};

// Messages are handled one at a time, in order, each after the one before has
// ended (a file is heard whole before the next message is looked at).
let queue = ready.then((w) => {
  wasm = w;
  postMessage({type: 'ready', simd});
}, (e) => postMessage({type: 'failed', message: e.message}));
onmessage = (e) => {
  queue = queue.then(() => handlers[e.data.op](e.data)).catch((error) => postMessage({type: 'failed', message: error.message}));
};
