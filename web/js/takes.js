// Tape to images: the table of programs, over the decoder in its own thread
// (hear.worker.js). Every recording given (several at once are heard in turn)
// and every Listen is a take; the WebAssembly side merges the copies of a
// program across all takes as the command line merges those on its recordings,
// so a program heard again joins the row of its copies before (a damaged row
// turns ok when a later take fills it, and its image is offered under its new
// name). Each row's image is a real link, made when the row is. Clear starts
// anew.
//
// The waveform shows one take: the last one heard, or the one chosen in its
// list, or that of a row's first copy (the row's Offset button).
//
// createTakes(wave) gives a promise of:
//   busy, what the decoder hears now ('file', 'listen' or null);
//   begin(name, rate, channels, kind), a promise that a take started (false
//     for a rate the decoder does not hear), then feedPcm16(bytes, frames,
//     live) for its frames in order, and finish(), a promise of its tally
//     (the tape's health under the table shown anew);
//   fed, a function called with each block heard: (frames, ms, live), live
//     the decoder's JSON object of what it hears now when asked for;
//   follow(frames, at, reading), the take being heard drawn as it comes;
//   hearFiles(files), recording files heard in turn, each a take, with a
//     progress bar;
//   keepWave(frames, {at}), the take just finished, for the waveform;
//   clear(), and programs(), the rows in the table.
// The page's body says how long the last file took in data-decode-ms (from
// the file chosen to the table complete), data-hear-ms (the hearing alone) and
// in data-simd whether the decoder runs with WebAssembly SIMD.
import {$, hex4, pointLink, say, visible} from './common.js';
import {openAudio, openWav} from './readers.js';

const LABELS = ['Offset', 'Name', 'Address', 'Length', 'Verdict', 'Margin', 'Copies', 'Problems', 'Image'];
const BLOCK = 65536;  // frames of a recording the browser decoded sent at a time

// "HH:MM:SS.mmm" for a time in seconds, as the command line shows times.
function clockText(seconds) {
  const ms = Math.round(Math.max(0, seconds) * 1000);
  const two = (v) => String(v).padStart(2, '0');
  const s = Math.floor(ms / 1000);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}.${String(ms % 1000).padStart(3, '0')}`;
}

// A program's margin as the table's column shows it: how far its weakest
// evidence lay from the line between ok and damaged (a damaged program has none).
function marginText(p) {
  if (typeof p.margin !== 'number') return '—';
  return p.status === 'ok' ? p.margin.toFixed(1) : '—';
}

// Where a program's weakest evidence lay: the margin's tooltip.
function marginPlace(p) {
  const at = typeof p.margin_at === 'number' ? ` at ${clockText(p.margin_at)}` : '';
  const byte = typeof p.margin_byte === 'number' && p.margin_byte >= 0 ? `, byte ${p.margin_byte}` : '';
  return p.status === 'ok' ? `weakest evidence${at}${byte}` : `damaged: no margin${at}${byte}`;
}

// The table row for the row object `p` (the decoder's JSON object for the
// program its copies make, with its problems as the table shows them in
// `shown` and, when it is damaged, the part to play again in `again`), its
// image in `image`; its Offset button calls `show(p)`.
function rowElement(p, image, show) {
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
  const offset = document.createElement('button');
  offset.type = 'button';
  offset.className = 'show';
  offset.dataset.testid = 'show-take';
  offset.textContent = `${p.offset.toFixed(1)} s`;
  offset.title = offset.ariaLabel = `Show ${p.copies[0].recording} at ${p.offset.toFixed(1)} s in the waveform`;
  offset.addEventListener('click', () => show(p));
  cell('').append(offset);
  cell(`"${visible(nameBytes)}"`, 'name');
  cell(hex4(p.start), 'hex');
  cell(hex4(p.length), 'hex');
  cell(p.status, p.status);
  const margin = cell(marginText(p), 'margin');
  if (typeof p.margin === 'number') {
    tr.dataset.margin = String(p.margin);
    margin.title = marginPlace(p);
    margin.setAttribute('aria-label', `margin ${marginText(p)}: ${margin.title}`);
    if (p.low_margin) margin.parentElement.classList.add('low');
  }
  // What the channel did, the command line's words, in the row's tooltip.
  if (p.channel_text) tr.title = p.channel_text;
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

// The takes over the decoder's worker, drawing into `wave`; a promise that
// holds once the worker is ready.
export function createTakes(wave) {
  const worker = new Worker(new URL('hear.worker.js', import.meta.url), {type: 'module'});
  const body = $('programs').tBodies[0];
  const choice = $('take-choice');
  let busy = null;
  let count = 0;  // takes since the page started or was cleared
  // Each take as the waveform shows it: {name, frames, rate, spans, lines,
  // summary, at, detail}, in the order heard (the decoder's numbers of takes).
  let views = [];
  let current = null;  // the take being heard
  let onFed = null;  // what a take's frames heard calls: (frames, ms, live)
  let liveOption = null;  // the list of takes' entry for the take being heard

  // The worker's answers, in order: each waits for the next of its type.
  const arrived = [];
  const waiting = [];
  function expect(type) {
    const k = arrived.findIndex((m) => m.type === type);
    if (k >= 0) return Promise.resolve(arrived.splice(k, 1)[0]);
    return new Promise((resolve) => waiting.push({type, resolve}));
  }
  let fail = (message) => say(`The decoder stopped: ${message}`, 'error', 'recording');
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'rows') { update(m); return; }
    if (m.type === 'fed') { if (onFed) onFed(m.frames, m.ms, m.live); return; }
    if (m.type === 'failed') fail(m.message);
    const k = waiting.findIndex((w) => w.type === m.type);
    if (k >= 0) waiting.splice(k, 1)[0].resolve(m);
    else arrived.push(m);
  };
  worker.onerror = (e) => { e.preventDefault(); fail(e.message || 'its thread could not start'); };

  // Takes in the copies heard and the rows that changed.
  function update({fresh, rows}) {
    for (const json of fresh) {
      const c = JSON.parse(json);
      if (!current) continue;
      const name = visible(Array.from(c.name, (ch) => ch.charCodeAt(0))).trim();
      current.spans.push({from: c.offset * current.rate, to: c.end * current.rate, colour: c.status === 'ok' ? '#2e7d46' : '#b03030', what: name, kind: c.status, row: c.row});
      for (const problem of c.problems) current.lines.push(problem.at * current.rate);
    }
    for (const {k, json, image} of rows) {
      const p = JSON.parse(json);
      const tr = rowElement(p, image, () => showRow(p, k));
      const old = body.children[k];
      if (old) {
        for (const a of old.querySelectorAll('a[href^="blob:"]')) URL.revokeObjectURL(a.href);
        old.replaceWith(tr);
      } else {
        body.append(tr);
      }
    }
  }

  // Shows take `k` in the waveform, whole or over `span` ([from, to] in frames).
  function showTake(k, span = null) {
    const v = views[k];
    if (!v) return;
    $('recording-figure').hidden = false;
    choice.value = String(k);
    wave.show(v.frames, v.at, v.rate, v.spans, v.lines, {summary: v.summary, detail: v.detail});
    if (span) wave.view(span[0], span[1]);
  }

  // Shows the take of row `k`'s first copy (the row `p`), around the copy.
  function showRow(p, k) {
    const v = views[p.take];
    if (!v) return;
    const span = v.spans.find((s) => s.row === k) || {from: p.offset * v.rate, to: (p.offset + 1) * v.rate};
    const margin = (span.to - span.from) / 20;
    showTake(p.take, [span.from - margin, span.to + margin]);
  }
  choice.addEventListener('change', () => { if (choice.value !== 'live') showTake(Number(choice.value)); });

  // Starts the take `name`; a promise of false when the decoder does not hear `rate`.
  async function begin(name, rate, channels, kind) {
    worker.postMessage({op: 'begin', name, rate, channels});
    if (!(await expect('begun')).ok) return false;
    started(name, rate, kind);
    return true;
  }

  // A take the decoder began: counted, its waveform's marks anew.
  function started(name, rate, kind) {
    busy = kind;
    ++count;
    current = {name, frames: 0, rate, spans: [], lines: [], summary: null, at: null, detail: null};
  }

  // Hears `frames` frames of 16-bit samples, given as their bytes (copied);
  // with `live`, the answer brings what the decoder hears now for the guidance.
  function feedPcm16(bytes, frames, live = false) {
    worker.postMessage({op: 'pcm16', bytes: bytes.slice().buffer, frames, live});
  }

  // The take has ended: the block being read is finished as it stands. A
  // promise of its tally.
  async function finish() {
    worker.postMessage({op: 'finish'});
    const {tally, summary, health} = await expect('finished');
    showHealth(health);
    current.summary = summary;
    views.push(current);
    const option = liveOption || document.createElement('option');
    liveOption = null;
    option.value = String(views.length - 1);
    option.textContent = `${views.length}: ${current.name}`;
    if (!option.parentElement) choice.append(option);
    current = null;
    busy = null;
    return tallyText(tally);
  }

  // What the take heard, for a message: "2 programs heard, 1 damaged" (its
  // copies merged, as the command line counts them), and the table's programs
  // when other takes were heard before.
  function tallyText({programs: n, damaged: bad}) {
    let text = `${n} program${n === 1 ? '' : 's'} heard${bad ? `, ${bad} damaged` : n ? ', all ok' : ''}`;
    const rows = body.children.length;
    const damaged = body.querySelectorAll('tr[data-status="damaged"]').length;
    if (count > 1) text += `; merged with the takes before: ${rows} program${rows === 1 ? '' : 's'} in the table, ${damaged ? `${damaged} damaged` : 'all ok'}`;
    return {text, damaged: bad > 0 || damaged > 0, n};
  }

  // The take being heard, followed in the waveform while chosen in the list:
  // `frames` so far through `at`, and `reading` ({from, what}) marked too.
  function follow(frames, at, reading = null) {
    if (!current) return;
    $('recording-figure').hidden = false;
    if (!liveOption) {
      liveOption = document.createElement('option');
      liveOption.value = 'live';
      liveOption.textContent = `${views.length + 1}: ${current.name} (being heard)`;
      choice.append(liveOption);
      choice.value = 'live';
    }
    if (choice.value !== 'live') return;
    current.frames = frames;
    // A program being read began after the last one heard ended.
    const last = current.spans.reduce((end, span) => Math.max(end, span.to), 0);
    const from = reading ? Math.max(reading.from, last) : frames;
    const spans = from < frames ? [...current.spans, {from, to: frames, colour: '#a87a00', what: reading.what, kind: 'reading'}] : current.spans;
    wave.follow(frames, at, current.rate, spans, current.lines);
  }

  // The tape's health under the table: the command line's lines, a paragraph each.
  function showHealth(text) {
    const box = $('health');
    const lines = (text || '').split('\n').filter((l) => l.trim());
    box.hidden = lines.length === 0;
    $('health-text').replaceChildren(...lines.map((line) => {
      const p = document.createElement('p');
      const indent = line.length - line.trimStart().length;
      p.textContent = line.trim();
      p.className = indent ? 'under' : 'head';
      p.dataset.indent = String(indent);
      return p;
    }));
    $('health-text').dataset.text = lines.join('\n');
  }

  // Keeps what the take just finished gives the waveform: `frames` frames,
  // read through `at` or `detail`; shows it.
  function keepWave(frames, {at = null, detail = null} = {}) {
    const v = views[views.length - 1];
    Object.assign(v, {frames, at, detail});
    showTake(views.length - 1);
  }

  // Hears the recording `file` as a take; false when it stopped the files after it.
  async function hearFile(file, more) {
    const where = more ? ` (then ${more} more)` : '';
    say(`Reading ${file.name}…${where}`, 'info', 'recording');
    const started_ = performance.now();
    const bar = $('decode-progress');
    let frames = 0;
    onFed = (done) => { bar.value = frames ? done / frames : 0; };
    // A WAV file is read by the worker itself; the page reads it again for the waveform.
    worker.postMessage({op: 'file', file});
    const opened = await expect('file');
    let failure = null, hearing = 0, source = null;
    if (opened.wav) {
      if (!opened.ok) {
        say(`${file.name} has ${opened.rate} samples per second; the decoder hears 11,025 to 192,000.`, 'error', 'recording');
        return true;
      }
      started(file.name, opened.rate, 'file');
      frames = opened.frames;
      bar.hidden = false;
      bar.value = 0;
      say(`Hearing ${file.name}…${where}`, 'info', 'recording');
      source = await openWav(file);
      const heard = await expect('heard');
      failure = heard.failure;
      hearing = heard.hearMs;
    } else {
      source = await openAudio(file);
      if (!source || source.frames === 0) {
        say(`${file.name} is not a recording this browser can read (WAV, FLAC, Ogg or MP3 are).`, 'error', 'recording');
        return true;
      }
      if (!(await begin(file.name, source.rate, source.channels, 'file'))) {
        say(`${file.name} has ${source.rate} samples per second; the decoder hears 11,025 to 192,000.`, 'error', 'recording');
        return true;
      }
      frames = source.frames;
      bar.hidden = false;
      bar.value = 0;
      say(`Hearing ${file.name}…${where}`, 'info', 'recording');
      let sent = 0;
      const t = performance.now();
      for await (const chunk of source.chunks(BLOCK)) {
        const samples = new Float32Array(chunk.count * source.channels);
        chunk.fill(samples, 0);
        worker.postMessage({op: 'floats', samples, frames: chunk.count}, [samples.buffer]);
        sent += chunk.count;
      }
      let fed = 0;
      await new Promise((resolve) => {
        onFed = (n) => { fed += n; bar.value = fed / frames; if (fed >= sent) resolve(); };
        if (sent === 0) resolve();
      });
      hearing = performance.now() - t;
    }
    onFed = null;
    // A take read short keeps what was heard of it, the block being read cut off.
    const {text, damaged, n} = await finish();
    bar.hidden = true;
    keepWave(opened.wav ? opened.frames : source.frames, {at: source?.at || null, detail: source?.detail || null});
    if (failure) {
      say(`${file.name} could not be read to its end: ${failure}`, 'error', 'recording');
      return true;
    }
    document.body.dataset.decodeMs = (performance.now() - started_).toFixed(1);
    document.body.dataset.hearMs = hearing.toFixed(1);
    if (n === 0) say(`No program heard in ${file.name}.`, 'warning', 'recording');
    else say(`${file.name}: ${text}.`, damaged ? 'warning' : 'info', 'recording');
    return true;
  }

  // Hears the recording files `files` in turn, each a take.
  async function hearFiles(files) {
    if (busy === 'file') { say('Wait until the recording is heard: the files given now are heard after it only when given again.', 'warning', 'recording'); return; }
    if (busy === 'listen') { say('Stop listening first: the decoder hears one recording at a time.', 'warning', 'recording'); return; }
    busy = 'file';
    try {
      for (let k = 0; k < files.length; ++k) await hearFile(files[k], files.length - 1 - k);
    } finally {
      busy = null;
      onFed = null;
      $('decode-progress').hidden = true;
    }
  }

  // Empties the table and forgets every take.
  function clear() {
    for (const a of body.querySelectorAll('a[href^="blob:"]')) URL.revokeObjectURL(a.href);
    body.replaceChildren();
    worker.postMessage({op: 'clear'});
    count = 0;
    views = [];
    choice.replaceChildren();
    liveOption = null;
    showHealth('');
    $('recording-figure').hidden = true;
    wave.show(0, null, 44100, [], []);
  }

  const takes = {
    get busy() { return busy; },
    set failed(f) { fail = f; },
    begin, feedPcm16, finish, hearFiles, keepWave, follow, clear,
    set fed(f) { onFed = f; },
    programs: () => body.children.length,
  };
  const failed = expect('failed').then((m) => { throw new Error(m.message); });
  return Promise.race([expect('ready'), failed]).then((m) => {
    document.body.dataset.simd = String(m.simd);
    return takes;
  });
}
