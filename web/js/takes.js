// Tape to images: the decoding loop and the table of programs. Every recording
// given and every Listen is a take; the WebAssembly side merges the copies of a
// program across all takes as the command line merges those on its recordings,
// so a program heard again joins the row of its copies before (a damaged row
// turns ok when a later take fills it, and its image is offered under its new
// name). Each row's image is a real link, made when the row is. Clear starts
// anew.
//
// createTakes(wasm, wave) gives:
//   busy, what the decoder hears now ('file', 'listen' or null);
//   begin(name, rate, channels, kind), a take started (false for a rate the
//     decoder does not hear), then feedFloats(samples) or feedPcm16(bytes,
//     frames) for its frames in order, and finish();
//   hearFile(file), a recording file heard as a take, with a progress bar;
//   showWave(frames, rate, {at, detail}), the take just heard in the waveform;
//   clear(), and programs(), the rows in the table.
// The page's body says how long the last file took in data-decode-ms (from
// the file chosen to the table complete) and data-hear-ms (the hearing alone).
import {$, hex4, pause, pointLink, say, visible} from './common.js';
import {openRecording} from './readers.js';

const LABELS = ['Offset', 'Name', 'Address', 'Length', 'Verdict', 'Copies', 'Problems', 'Image'];
const BLOCK = 65536;  // frames of a file heard at a time

// The table row for the row object `p` (the decoder's JSON object for the
// program its copies make, with its problems as the table shows them in
// `shown` and, when it is damaged, the part to play again in `again`), its
// image in `image`.
function rowElement(p, image) {
  const nameBytes = Array.from(p.name, (c) => c.charCodeAt(0));
  const tr = document.createElement('tr');
  tr.dataset.status = p.status;
  tr.dataset.name = visible(nameBytes);
  tr.dataset.start = String(p.start);
  tr.dataset.length = String(p.length);
  tr.dataset.offset = String(p.offset);
  tr.dataset.copies = String(p.copies.length);
  const cell = (text, cls) => {
    const td = document.createElement('td');
    td.dataset.label = LABELS[tr.children.length];
    const body = document.createElement('span');
    body.textContent = text;
    td.append(body);
    if (cls) td.className = cls;
    tr.append(td);
    return body;
  };
  cell(`${p.offset.toFixed(1)} s`);
  cell(`"${visible(nameBytes)}"`, 'name');
  cell(hex4(p.start), 'hex');
  cell(hex4(p.length), 'hex');
  cell(p.status, p.status);
  const copies = cell(String(p.copies.length), 'copies');
  copies.title = p.copies.map((c) => `${c.recording} at ${c.offset.toFixed(1)} s, ${c.status}`).join('; ');
  copies.setAttribute('aria-label', `${p.copies.length} ${p.copies.length === 1 ? 'copy' : 'copies'}: ${copies.title}`);
  const problems = cell('', 'problems');
  if (p.replay) {
    // Where to play the tape again, as the command line says it.
    tr.dataset.replay = p.replay.join(' ');
    const again = document.createElement('p');
    again.className = 'replay';
    again.dataset.testid = 'replay';
    again.textContent = p.again;
    problems.append(again);
  }
  if (p.problems.length) {
    const ul = document.createElement('ul');
    for (const text of p.shown) { const li = document.createElement('li'); li.textContent = text; ul.append(li); }
    problems.append(ul);
  } else problems.textContent = '—';
  const a = document.createElement('a');
  a.dataset.testid = 'image-download';
  a.textContent = p.file;
  a.setAttribute('aria-label', `Download ${p.file}`);
  pointLink(a, [image], p.file, 'application/octet-stream');
  cell('').append(a);
  return tr;
}

// The takes over the WebAssembly part `wasm`, drawing into `wave`.
export function createTakes(wasm, wave) {
  const body = $('programs').tBodies[0];
  let busy = null;
  let count = 0;  // takes since the page started or was cleared
  // The take being heard: its programs on their own (ok or damaged), and the
  // marks of the waveform (each program's span, each place in doubt).
  let heard = {ok: 0, damaged: 0};
  let marks = {spans: [], lines: []};
  let rate = 0;

  // Takes in the copies heard and the rows that changed since the last look.
  function update(fresh) {
    for (let k = 0; k < fresh; ++k) {
      const c = JSON.parse(wasm.UTF8ToString(wasm._tt_fresh_json(k)));
      ++heard[c.status];
      const name = visible(Array.from(c.name, (ch) => ch.charCodeAt(0))).trim();
      marks.spans.push({from: c.offset * rate, to: c.end * rate, colour: c.status === 'ok' ? '#2e7d46' : '#b03030', what: name});
      for (const problem of c.problems) marks.lines.push(problem.at * rate);
    }
    if (fresh === 0) return;
    const rows = wasm._tt_rows();
    for (let k = 0; k < rows; ++k) {
      if (!wasm._tt_row_changed(k)) continue;
      const p = JSON.parse(wasm.UTF8ToString(wasm._tt_row_json(k)));
      const at = wasm._tt_row_image(k);
      const tr = rowElement(p, wasm.HEAPU8.subarray(at, at + wasm._tt_row_image_size(k)));
      const old = body.children[k];
      if (old) {
        for (const a of old.querySelectorAll('a[href^="blob:"]')) URL.revokeObjectURL(a.href);
        old.replaceWith(tr);
      } else {
        body.append(tr);
      }
    }
    wasm._tt_seen();
  }

  // Starts the take `name`; false when the decoder does not hear `rate`.
  function begin(name, takeRate, channels, kind) {
    const bytes = new TextEncoder().encode(name);
    wasm.HEAPU8.set(bytes, wasm._tt_take_name(bytes.length));
    if (wasm._tt_decode_start(takeRate, channels) !== 0) return false;
    busy = kind;
    ++count;
    rate = takeRate;
    heard = {ok: 0, damaged: 0};
    marks = {spans: [], lines: []};
    return true;
  }

  // Hears `frames` frames of float samples, the take's channels interleaved.
  function feedFloats(samples, frames) {
    const at = wasm._tt_samples(frames) >> 2;  // first: making the buffer may move the memory's views
    wasm.HEAPF32.set(samples, at);
    update(wasm._tt_feed(frames));
  }

  // Hears `frames` frames of 16-bit samples, given as their bytes.
  function feedPcm16(bytes, frames) {
    const at = wasm._tt_samples_pcm16(frames);
    wasm.HEAPU8.set(bytes, at);
    update(wasm._tt_feed_pcm16(frames));
  }

  // The take has ended: the block being read is finished as it stands.
  function finish() {
    update(wasm._tt_decode_finish());
    busy = null;
  }

  // What the take heard, for a message: "3 programs heard, 1 damaged", and
  // the table's programs when other takes were heard before.
  function tally() {
    const n = heard.ok + heard.damaged;
    let text = `${n} program${n === 1 ? '' : 's'} heard${heard.damaged ? `, ${heard.damaged} damaged` : n ? ', all ok' : ''}`;
    const rows = body.children.length;
    if (count > 1) {
      const damaged = body.querySelectorAll('tr[data-status="damaged"]').length;
      text += `; merged with the takes before: ${rows} program${rows === 1 ? '' : 's'} in the table, ${damaged ? `${damaged} damaged` : 'all ok'}`;
    }
    return {text, damaged: heard.damaged > 0 || body.querySelector('tr[data-status="damaged"]') !== null, n};
  }

  // Shows the take just heard, `frames` at `rate`, in the waveform, with the
  // marks of its programs.
  function showWave(frames, {at = null, detail = null} = {}) {
    const runs = wasm._tt_summary_runs();
    const low = wasm._tt_summary_low() >> 2, high = wasm._tt_summary_high() >> 2;
    const summary = {lo: wasm.HEAPF32.slice(low, low + runs), hi: wasm.HEAPF32.slice(high, high + runs)};
    $('recording-figure').hidden = false;
    wave.show(frames, at, rate, marks.spans, marks.lines, {summary, detail});
  }

  // Hears the recording `file` as a take.
  async function hearFile(file) {
    if (busy === 'file') return;
    if (busy === 'listen') { say('Stop listening first: the decoder hears one recording at a time.', 'warning'); return; }
    say(`Reading ${file.name}…`);
    const started = performance.now();
    const source = await openRecording(file);
    if (!source || source.frames === 0) {
      say(`${file.name} is not a recording this browser can read (WAV, FLAC, Ogg or MP3 are).`, 'error');
      return;
    }
    const {channels, frames} = source;
    if (!begin(file.name, source.rate, channels, 'file')) {
      say(`${file.name} has ${source.rate} samples per second; the decoder hears 11,025 to 192,000.`, 'error');
      return;
    }
    const bar = $('decode-progress');
    bar.hidden = false;
    bar.value = 0;
    say(`Hearing ${file.name}…`);
    let hearing = 0;  // milliseconds spent hearing, apart from reading and pauses
    let slice = performance.now();
    let done = 0;
    let failure = null;
    try {
      for await (const chunk of source.chunks(BLOCK)) {
        const n = Math.min(chunk.count, frames - done);
        if (n <= 0) break;
        const t = performance.now();
        if (chunk.pcm16) {
          feedPcm16(chunk.pcm16.subarray(0, n * 2 * channels), n);
        } else {
          const at = wasm._tt_samples(n) >> 2;
          chunk.fill(wasm.HEAPF32, at);
          update(wasm._tt_feed(n));
        }
        hearing += performance.now() - t;
        done += n;
        if (performance.now() - slice > 50) {
          bar.value = done / frames;
          await pause();
          slice = performance.now();
        }
      }
      if (done < frames) throw new Error(`${frames - done} of its ${frames} frames are missing`);
    } catch (e) {
      failure = e;
    }
    // A take read short keeps what was heard of it, the block being read cut off.
    finish();
    bar.hidden = true;
    if (failure) {
      say(`${file.name} could not be read to its end: ${failure.message}`, 'error');
      return;
    }
    document.body.dataset.decodeMs = (performance.now() - started).toFixed(1);
    document.body.dataset.hearMs = hearing.toFixed(1);
    const {text, damaged, n} = tally();
    if (n === 0) say(`No program heard in ${file.name}.`, 'warning');
    else say(`${file.name}: ${text}.`, damaged ? 'warning' : 'info');
    showWave(frames, {at: source.at || null, detail: source.detail});
  }

  // Empties the table and forgets every take.
  function clear() {
    for (const a of body.querySelectorAll('a[href^="blob:"]')) URL.revokeObjectURL(a.href);
    body.replaceChildren();
    wasm._tt_clear();
    count = 0;
    $('recording-figure').hidden = true;
    wave.show(0, null, 44100, [], []);
  }

  return {
    get busy() { return busy; },
    begin, feedFloats, feedPcm16, finish, hearFile, showWave, clear, tally,
    programs: () => body.children.length,
  };
}
