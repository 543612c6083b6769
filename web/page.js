
// The page's own code, after emscripten's loader in the same file. Loaded by the
// page it runs the page; loaded as an audio worklet module it only registers the
// processor that hands the live input on to the page.

if (typeof registerProcessor === 'function') {
  // Collects the first input channel in blocks of 4096 frames and posts each
  // with its peak level; outputs silence.
  class Tap extends AudioWorkletProcessor {
    constructor() {
      super();
      this.block = new Float32Array(4096);
      this.filled = 0;
      this.peak = 0;
    }
    process(inputs) {
      const channel = inputs[0] && inputs[0][0];
      if (!channel) return true;
      for (let k = 0; k < channel.length; ++k) {
        const v = channel[k];
        this.block[this.filled++] = v;
        const a = v < 0 ? -v : v;
        if (a > this.peak) this.peak = a;
        if (this.filled === this.block.length) {
          this.port.postMessage({samples: this.block, peak: this.peak}, [this.block.buffer]);
          this.block = new Float32Array(4096);
          this.filled = 0;
          this.peak = 0;
        }
      }
      return true;
    }
  }
  registerProcessor('tapetone-tap', Tap);
} else if (typeof window === 'object') {
  tapetonePage();
}

function tapetonePage() {
  const scriptUrl = document.currentScript ? document.currentScript.src : 'tapetone.js';
  const $ = (id) => document.getElementById(id);
  let wasm = null;
  const ready = createTapetone().then((m) => { wasm = m; });

  const RATE = 44100;
  const BIN_SIZE = 32768;
  const PAYLOAD_AT = 258;

  // --- messages -----------------------------------------------------------
  function say(text, kind = 'info') {
    const m = $('message');
    m.textContent = text;
    m.dataset.kind = kind;
    // A warning or an error is brought into sight; it covers nothing.
    if (text && kind !== 'info') m.scrollIntoView({block: 'nearest'});
  }

  // A byte string for the eye: printable ASCII as it is, other bytes as '?'.
  function visible(bytes) {
    let s = '';
    for (const b of bytes) s += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '?';
    return s;
  }

  function hex4(v) { return v.toString(16).toUpperCase().padStart(4, '0'); }

  function clock(seconds) {
    const s = Math.max(0, seconds);
    const m = Math.floor(s / 60);
    return `${m}:${String(Math.floor(s - 60 * m)).padStart(2, '0')}`;
  }

  // The WAV file's name as the command line gives it: the name less its last
  // four bytes (of its UTF-8 form), plus ".wav".
  function wavName(name) {
    const bytes = new TextEncoder().encode(name);
    const stem = bytes.length > 4 ? new TextDecoder().decode(bytes.subarray(0, bytes.length - 4)) : '';
    return stem + '.wav';
  }

  // Calls `make` whenever link `a` is about to be used: pointed at, focused,
  // touched or clicked (before the click is acted on).
  function onUse(a, make) {
    for (const event of ['pointerenter', 'focus', 'touchstart', 'click']) a.addEventListener(event, make, {passive: true});
  }

  // A download link whose file is made when it is first about to be used:
  // making a file for the browser takes a few milliseconds, and a long
  // recording's table may have many links that are never used.
  function setLinkOnUse(a, bytes, name, type) {
    a.href = '#';
    a.download = name;
    onUse(a, () => {
      if (!a.href.startsWith('blob:')) a.href = URL.createObjectURL(new Blob([bytes], {type}));
    });
  }

  // --- waveform -----------------------------------------------------------
  // Samples in each run of a waveform's summary (its minimum and maximum).
  const SUMMARY_RUN = 1024;

  // A zoomable view of `length` samples read through `at(k)` (-1 to 1), with
  // marked spans and lines; plus and minus zoom, the arrow keys, a drag or the
  // wheel move it, down to single cycles. A recording not held in memory
  // gives no `at` but the summary of its wide views and `detail(from, to)`,
  // which reads the samples of a close view when it is shown.
  class Wave {
    constructor(canvas, tools) {
      this.canvas = canvas;
      this.length = 0;
      this.at = () => 0;
      this.rate = RATE;
      this.spans = [];
      this.lines = [];
      this.cursor = -1;
      this.from = 0;
      this.to = 1;
      this.summary = null;
      this.detail = null;  // reads samples for a close view: (from, to) => promise of `at`
      this.near = null;    // the samples read so far: {from, to, at}
      this.asked = null;   // and those being read: {from, to}
      tools.querySelectorAll('button').forEach((b) => b.addEventListener('click', () => this.zoom(b.dataset.zoom)));
      canvas.addEventListener('keydown', (e) => this.key(e));
      canvas.addEventListener('wheel', (e) => { e.preventDefault(); this.zoom(e.deltaY < 0 ? 'in' : 'out', e.offsetX / canvas.clientWidth); }, {passive: false});
      let dragX = null;
      canvas.addEventListener('pointerdown', (e) => { dragX = e.clientX; canvas.setPointerCapture(e.pointerId); });
      canvas.addEventListener('pointermove', (e) => {
        if (dragX === null) return;
        this.move(-(e.clientX - dragX) / canvas.clientWidth);
        dragX = e.clientX;
      });
      canvas.addEventListener('pointerup', () => { dragX = null; });
      new ResizeObserver(() => this.draw()).observe(canvas);
    }
    show(length, at, rate, spans, lines, {summary = null, detail = null} = {}) {
      this.length = length;
      this.at = at;
      this.rate = rate;
      this.spans = spans;
      this.lines = lines;
      this.from = 0;
      this.to = Math.max(1, length);
      this.summary = summary;
      this.detail = at ? null : detail;
      this.near = null;
      this.asked = null;
      this.draw();
    }
    // The samples of the view, for one held only in part: `at` when they have
    // been read, or else null, and they are asked for (with a view's width
    // either side, for moving), the view drawn again when they come.
    nearby(first, last) {
      const n = this.near;
      if (n && n.from <= first && last < n.to) return n.at;
      const a = this.asked;
      if (a && a.from <= first && last < a.to) return null;
      const span = last - first + 1;
      const from = Math.max(0, first - span), to = Math.min(this.length, last + 1 + span);
      const asked = {from, to};
      this.asked = asked;
      this.detail(from, to).then((at) => {
        if (this.asked !== asked) return;
        this.near = {from, to, at};
        this.asked = null;
        this.draw();
      }, () => { if (this.asked === asked) this.asked = null; });
      return null;
    }
    // Minimum and maximum of each run of SUMMARY_RUN samples, for wide views.
    summarise() {
      const runs = Math.ceil(this.length / SUMMARY_RUN);
      const lo = new Float32Array(runs), hi = new Float32Array(runs);
      for (let r = 0; r < runs; ++r) {
        let a = 1, b = -1;
        const end = Math.min(this.length, (r + 1) * SUMMARY_RUN);
        for (let k = r * SUMMARY_RUN; k < end; ++k) { const v = this.at(k); if (v < a) a = v; if (v > b) b = v; }
        lo[r] = a; hi[r] = b;
      }
      this.summary = {lo, hi};
    }
    zoom(how, centre = 0.5) {
      const span = this.to - this.from;
      if (how === 'all') { this.from = 0; this.to = Math.max(1, this.length); this.draw(); return; }
      const next = Math.min(Math.max(1, this.length), Math.max(40, how === 'in' ? span / 2 : span * 2));
      const mid = this.from + span * centre;
      this.from = mid - next * centre;
      this.to = this.from + next;
      this.move(0);
    }
    move(fraction) {
      const span = this.to - this.from;
      this.from = Math.min(Math.max(0, this.from + span * fraction), Math.max(0, this.length - span));
      this.to = this.from + span;
      this.draw();
    }
    key(e) {
      const k = e.key;
      if (k === '+' || k === '=') this.zoom('in');
      else if (k === '-') this.zoom('out');
      else if (k === '0') this.zoom('all');
      else if (k === 'ArrowRight') this.move(0.25);
      else if (k === 'ArrowLeft') this.move(-0.25);
      else if (k === 'Home') this.move(-Infinity);
      else if (k === 'End') this.move(Infinity);
      else return;
      e.preventDefault();
    }
    draw() {
      const c = this.canvas;
      const w = Math.max(1, Math.round(c.clientWidth * devicePixelRatio));
      const h = Math.max(1, Math.round(c.clientHeight * devicePixelRatio));
      if (c.width !== w) c.width = w;
      if (c.height !== h) c.height = h;
      c.dataset.view = `${Math.round(this.from)} ${Math.round(this.to)}`;
      const g = c.getContext('2d');
      g.fillStyle = '#101820';
      g.fillRect(0, 0, w, h);
      if (this.length === 0) return;
      const span = this.to - this.from;
      const x = (k) => ((k - this.from) / span) * w;
      const band = Math.round(22 * devicePixelRatio);
      for (const s of this.spans) {
        g.fillStyle = s.colour;
        g.fillRect(x(s.from), 0, Math.max(1, x(s.to) - x(s.from)), band);
        g.globalAlpha = 0.35;
        g.fillRect(x(s.from), band, Math.max(1, x(s.to) - x(s.from)), h - band);
        g.globalAlpha = 1;
      }
      const y = (v) => band + (h - band) / 2 - v * ((h - band) / 2 - 3);
      g.strokeStyle = 'rgba(127, 212, 255, 0.85)';
      g.fillStyle = 'rgba(127, 212, 255, 0.6)';
      const perPixel = span / w;
      const wide = perPixel > 4096 || (!this.at && !this.detail);
      let at = this.at;
      if (!wide && !at) {
        at = this.nearby(Math.max(0, Math.floor(this.from)), Math.min(this.length - 1, Math.ceil(this.to)));
      }
      c.dataset.drawn = wide ? 'summary' : at ? 'samples' : 'reading';
      if (!wide && !at) {
        // Until its samples come, a close view of a recording held in part
        // shows the runs of the summary it lies in.
        for (let px = 0; px < w; ++px) {
          const r = Math.floor(Math.min(this.length - 1, this.from + (px + 0.5) * perPixel) / SUMMARY_RUN);
          const lo = this.summary.lo[r], hi = this.summary.hi[r];
          if (hi >= lo) g.fillRect(px, y(hi), 1, Math.max(1, y(lo) - y(hi)));
        }
      } else if (perPixel <= 2) {
        g.beginPath();
        const first = Math.max(0, Math.floor(this.from));
        const last = Math.min(this.length - 1, Math.ceil(this.to));
        for (let k = first; k <= last; ++k) {
          const px = x(k), py = y(at(k));
          if (k === first) g.moveTo(px, py); else g.lineTo(px, py);
          g.lineTo(x(k + 1), py);
        }
        g.lineWidth = Math.max(1, devicePixelRatio);
        g.stroke();
      } else {
        if (wide && !this.summary) this.summarise();
        for (let px = 0; px < w; ++px) {
          const a = Math.max(0, Math.floor(this.from + px * perPixel));
          const b = Math.min(this.length, Math.floor(this.from + (px + 1) * perPixel));
          let lo = 1, hi = -1;
          if (wide) {
            for (let r = Math.floor(a / SUMMARY_RUN); r <= Math.floor((b - 1) / SUMMARY_RUN); ++r) { if (this.summary.lo[r] < lo) lo = this.summary.lo[r]; if (this.summary.hi[r] > hi) hi = this.summary.hi[r]; }
          } else {
            for (let k = a; k < b; ++k) { const v = at(k); if (v < lo) lo = v; if (v > hi) hi = v; }
          }
          if (hi >= lo) g.fillRect(px, y(hi), 1, Math.max(1, y(lo) - y(hi)));
        }
      }
      g.fillStyle = '#ff5050';
      for (const l of this.lines) g.fillRect(Math.floor(x(l)), 0, Math.max(2, devicePixelRatio * 2), h);
      if (this.cursor >= 0) { g.fillStyle = '#ffffff'; g.fillRect(Math.floor(x(this.cursor)), 0, 1, h); }
      g.fillStyle = '#ffffff';
      g.font = `${12 * devicePixelRatio}px sans-serif`;
      g.textBaseline = 'middle';
      for (const s of this.spans) {
        const left = Math.max(0, x(s.from)), right = Math.min(w, x(s.to));
        if (s.what && right - left > g.measureText(s.what).width + 8) g.fillText(s.what, left + 4, band / 2);
      }
      const range = span < 2000 ? `samples ${Math.round(this.from)}–${Math.round(this.to)} (${(this.from / this.rate).toFixed(4)} s)` : `${(this.from / this.rate).toFixed(3)} s – ${(this.to / this.rate).toFixed(3)} s`;
      g.fillStyle = 'rgba(16, 24, 32, 0.8)';
      g.fillRect(w - g.measureText(range).width - 12, h - 18 * devicePixelRatio, g.measureText(range).width + 12, 18 * devicePixelRatio);
      g.fillStyle = '#e0e6ea';
      g.fillText(range, w - g.measureText(range).width - 6, h - 9 * devicePixelRatio);
    }
  }

  const wavWave = new Wave($('wav-wave'), $('wav-wave').previousElementSibling);
  const recWave = new Wave($('recording-wave'), $('recording-wave').previousElementSibling);

  // --- image to tape ------------------------------------------------------
  const player = new Audio();
  let wavAt = 0;  // the WAV file in the WebAssembly memory, until the next conversion
  let wavSize = 0;
  let wavUrl = null;

  // The WAV file for the browser, for the link and the player alike, made
  // when either is first used: making a file of 13 MB takes the browser 50 ms
  // and more, many times the conversion, and many a WAV file is only looked at.
  function wavFile() {
    if (wavUrl || wavSize === 0) return;
    const started = performance.now();
    wavUrl = URL.createObjectURL(new Blob([wasm.HEAPU8.subarray(wavAt, wavAt + wavSize)], {type: 'audio/wav'}));
    document.body.dataset.wavFileMs = (performance.now() - started).toFixed(2);
    $('wav-download').href = wavUrl;
    player.src = wavUrl;
  }
  onUse($('wav-download'), wavFile);

  // The samples of each section of the tape image of `image`, for the waveform.
  function sections(image) {
    const at = (k) => (k < image.length && k < BIN_SIZE ? image[k] : 0);
    const ones = (b) => { let n = 0; for (; b; b >>= 1) n += b & 1; return n; };
    const cost = (b) => 128 + 16 * ones(b);
    const length = at(18) | (at(19) << 8);
    let header = 4 * cost(0x1b) + cost(0x4f) + cost(0) + 235 * cost(0x20);
    for (let k = 5; k < 15; ++k) header += cost(at(k));
    for (let k = 16; k < 20; ++k) header += cost(at(k));
    let data = cost(((length & 0xff) + 1) & 0xff) + cost(((length >> 8) + 1) & 0xff);
    for (let k = PAYLOAD_AT; k < PAYLOAD_AT + length; ++k) data += cost(at(k));
    const leader = 196656, gap = 1900;
    const s1 = leader, s2 = s1 + header, s3 = s2 + gap + leader;
    return [
      {from: 0, to: s1, colour: '#35607f', what: 'leader'},
      {from: s1, to: s2, colour: '#2e7d46', what: 'header block'},
      {from: s2 + gap, to: s3, colour: '#35607f', what: 'leader'},
      {from: s3, to: s3 + data, colour: '#7a6a20', what: 'data block'},
    ];
  }

  async function convert(file) {
    await ready;
    const started = performance.now();
    say('');
    const image = new Uint8Array(await file.slice(0, BIN_SIZE).arrayBuffer());
    wasm.HEAPU8.set(image, wasm._tt_image_buffer(image.length));
    const converting = performance.now();
    const at = wasm._tt_convert();
    const size = wasm._tt_wav_size();
    document.body.dataset.wasmMs = (performance.now() - converting).toFixed(2);
    const lineAt = wasm._tt_line();
    const line = wasm.HEAPU8.slice(lineAt, lineAt + wasm._tt_line_size());
    $('progress-line').textContent = visible(line);
    const name = wavName(file.name);
    const link = $('wav-download');
    player.pause();
    if (wavUrl) URL.revokeObjectURL(wavUrl);
    wavUrl = null;
    player.removeAttribute('src');
    player.load();
    link.href = '#';
    link.download = name;
    link.textContent = `Download ${name} (${size.toLocaleString('en')} bytes)`;
    wavAt = at;
    wavSize = size;
    document.body.dataset.convertMs = (performance.now() - started).toFixed(2);
    $('convert-result').hidden = false;
    const spans = sections(image);
    const first = at + 44;
    wavWave.show(size - 44, (k) => (wasm.HEAPU8[first + k] - 120) / 120, RATE, spans, []);
    $('wav-legend').textContent = 'Blue: the leaders; green: the header block; ochre: the data block. Plus and minus zoom, down to single cycles.';
    const length = image.length > 19 ? image[18] | (image[19] << 8) : 0;
    if (file.size < PAYLOAD_AT + length) {
      say(`${file.name} may not be a program image: it has ${file.size.toLocaleString('en')} bytes, but its length field asks for ${length.toLocaleString('en')} bytes from offset 258. The WAV file holds what tapetone makes of it, the missing bytes as zero.`, 'warning');
    } else {
      say(`${name} is ready: ${((size - 44) / RATE).toFixed(1)} seconds of tape.`);
    }
    updatePlayer();
  }

  function updatePlayer() {
    const d = Number.isFinite(player.duration) ? player.duration : (wavSize - 44) / RATE;
    const pos = $('wav-position');
    pos.max = d.toFixed(2);
    pos.value = player.currentTime.toFixed(2);
    pos.setAttribute('aria-valuetext', `${clock(player.currentTime)} of ${clock(d)}`);
    $('wav-left').textContent = `${clock(d - player.currentTime)} left`;
    $('wav-play').textContent = player.paused ? 'Play' : 'Pause';
    wavWave.cursor = player.currentTime * RATE;
    if (!player.paused) wavWave.draw();
  }
  player.addEventListener('timeupdate', updatePlayer);
  player.addEventListener('loadedmetadata', updatePlayer);
  player.addEventListener('ended', updatePlayer);
  player.addEventListener('pause', updatePlayer);
  player.addEventListener('play', updatePlayer);
  $('wav-play').addEventListener('click', () => {
    wavFile();
    if (player.paused) player.play().catch((e) => say(`The browser would not play: ${e.message}`, 'error'));
    else player.pause();
  });
  $('wav-stop').addEventListener('click', () => { player.pause(); player.currentTime = 0; updatePlayer(); wavWave.draw(); });
  $('wav-position').addEventListener('input', (e) => { wavFile(); player.currentTime = Number(e.target.value); updatePlayer(); wavWave.draw(); });

  // --- tape to images -----------------------------------------------------
  let shown = 0;      // programs in the table
  let decoding = false;

  function clearTable() {
    const body = $('programs').tBodies[0];
    for (const a of body.querySelectorAll('a')) if (a.href.startsWith('blob:')) URL.revokeObjectURL(a.href);
    body.replaceChildren();
    shown = 0;
  }

  // Adds programs `shown` to `count - 1` to the table; gives their marks.
  function addPrograms(count, rate) {
    const body = $('programs').tBodies[0];
    for (; shown < count; ++shown) {
      const p = JSON.parse(wasm.UTF8ToString(wasm._tt_program_json(shown)));
      const at = wasm._tt_program_image(shown);
      const image = wasm.HEAPU8.slice(at, at + wasm._tt_program_image_size(shown));
      const nameBytes = Array.from(p.name, (c) => c.charCodeAt(0));
      const tr = document.createElement('tr');
      tr.dataset.status = p.status;
      tr.dataset.name = visible(nameBytes);
      tr.dataset.start = String(p.start);
      tr.dataset.length = String(p.length);
      tr.dataset.offset = String(p.offset);
      tr.dataset.end = String(p.end);
      const labels = ['Offset', 'Name', 'Address', 'Length', 'Verdict', 'Problems', 'Image'];
      const cell = (text, cls) => {
        const td = document.createElement('td');
        td.dataset.label = labels[tr.children.length];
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
      const problems = cell('', 'problems');
      if (p.problems.length) {
        const ul = document.createElement('ul');
        for (const text of p.shown) { const li = document.createElement('li'); li.textContent = text; ul.append(li); }
        problems.append(ul);
      } else problems.textContent = '—';
      const a = document.createElement('a');
      a.dataset.testid = 'image-download';
      a.textContent = p.file;
      a.setAttribute('aria-label', `Download ${p.file}`);
      setLinkOnUse(a, image, p.file, 'application/octet-stream');
      cell('').append(a);
      body.append(tr);
      recordingMarks.spans.push({from: p.offset * rate, to: p.end * rate, colour: p.status === 'ok' ? '#2e7d46' : '#b03030', what: visible(nameBytes).trim()});
      for (const problem of p.problems) recordingMarks.lines.push(problem.at * rate);
    }
  }
  const recordingMarks = {spans: [], lines: []};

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

  function pause() { return new Promise((r) => setTimeout(r, 0)); }

  // A recording as the decoder takes it: `rate`, `channels` (the first two of
  // the file's), `frames`, `chunks(most)` that gives its frames in order, at
  // most `most` at a time, each as {count, fill(heap, at)} that writes them
  // interleaved as floats at heap[at], or as {count, pcm16} when they are
  // 16-bit samples as the decoder's 16-bit buffer takes them (each chunk is
  // used before the next is asked for), and for the waveform either `at(k)`
  // (the first channel) or `detail(from, to)`, a promise of `at` for frames
  // `from` to `to`.
  //
  // A PCM or float WAV file is read by the page itself, at its own rate, as a
  // stream through one small buffer: the browser hands a file over several
  // times faster so than in one piece, and the page holds a few megabytes of a
  // long recording, not all of it. The waveform reads what it shows again.
  const PIECE = 4 << 20;

  // A reader of `stream` that fills `buffer` from byte `at` on as far as the
  // stream goes and gives {buffer, n}: the buffer (a byte reader hands it back
  // anew) and the bytes put there, 0 at the end. A byte reader where the
  // browser has one; else one that copies the stream's chunks.
  function filler(stream) {
    try {
      const reader = stream.getReader({mode: 'byob'});
      return async (buffer, at) => {
        const {done, value} = await reader.read(new Uint8Array(buffer, at));
        return done ? {buffer: value ? value.buffer : buffer, n: 0} : {buffer: value.buffer, n: value.byteLength};
      };
    } catch (e) {
      // No byte reader: the chunks as the stream gives them.
    }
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

  async function decodeFile(file) {
    if (decoding) return;
    if (live) { say('Stop listening first: the decoder hears one recording at a time.', 'warning'); return; }
    await ready;
    say(`Reading ${file.name}…`);
    const started = performance.now();
    let source = null;
    try {
      source = (await wavSource(file)) || (await audioSource(file));
    } catch (e) {
      source = null;
    }
    if (!source || source.frames === 0) {
      clearTable();
      $('recording-figure').hidden = true;
      say(`${file.name} is not a recording this browser can read (WAV, FLAC, Ogg or MP3 are).`, 'error');
      return;
    }
    const {rate, channels, frames} = source;
    if (wasm._tt_decode_start(rate, channels) !== 0) {
      clearTable();
      $('recording-figure').hidden = true;
      say(`${file.name} has ${rate} samples per second; the decoder hears 11,025 to 192,000.`, 'error');
      return;
    }
    decoding = true;
    const bar = $('decode-progress');
    bar.hidden = false;
    bar.value = 0;
    clearTable();
    recordingMarks.spans = [];
    recordingMarks.lines = [];
    say(`Hearing ${file.name}…`);
    const BLOCK = 65536;
    let busy = 0;  // milliseconds spent hearing, apart from reading and pauses
    let slice = performance.now();
    let done = 0;
    try {
      for await (const chunk of source.chunks(BLOCK)) {
        const n = Math.min(chunk.count, frames - done);
        if (n <= 0) break;
        const t = performance.now();
        let heard;
        if (chunk.pcm16) {
          // The buffer first: making it may move the memory's views.
          const at = wasm._tt_samples_pcm16(n);
          wasm.HEAPU8.set(chunk.pcm16.subarray(0, n * 2 * channels), at);
          heard = wasm._tt_feed_pcm16(n);
        } else {
          const at = wasm._tt_samples(n) >> 2;
          chunk.fill(wasm.HEAPF32, at);
          heard = wasm._tt_feed(n);
        }
        addPrograms(heard, rate);
        busy += performance.now() - t;
        done += n;
        if (performance.now() - slice > 50) {
          bar.value = done / frames;
          await pause();
          slice = performance.now();
        }
      }
      if (done < frames) throw new Error(`${frames - done} of its ${frames} frames are missing`);
    } catch (e) {
      decoding = false;
      bar.hidden = true;
      say(`${file.name} could not be read to its end: ${e.message}`, 'error');
      return;
    }
    addPrograms(wasm._tt_decode_finish(), rate);
    bar.hidden = true;
    decoding = false;
    document.body.dataset.decodeMs = (performance.now() - started).toFixed(1);
    document.body.dataset.hearMs = busy.toFixed(1);
    const damaged = $('programs').querySelectorAll('tr[data-status="damaged"]').length;
    if (shown === 0) say(`No program heard in ${file.name}.`, 'warning');
    else say(`${file.name}: ${shown} program${shown > 1 ? 's' : ''} heard${damaged ? `, ${damaged} damaged` : ', all ok'}.`, damaged ? 'warning' : 'info');
    $('recording-figure').hidden = false;
    const runs = wasm._tt_summary_runs();
    const low = wasm._tt_summary_low() >> 2, high = wasm._tt_summary_high() >> 2;
    const summary = {lo: wasm.HEAPF32.slice(low, low + runs), hi: wasm.HEAPF32.slice(high, high + runs)};
    recWave.show(frames, source.at || null, rate, recordingMarks.spans, recordingMarks.lines,
      {summary, detail: source.detail});
  }

  // --- listening ----------------------------------------------------------
  let live = null;

  async function listen() {
    await ready;
    if (live) { stopListening(); return; }
    if (decoding) { say('Wait until the recording is heard: the decoder hears one recording at a time.', 'warning'); return; }
    if (!navigator.mediaDevices || !window.AudioWorkletNode) {
      say('Listening needs the page at an https:// or localhost address, in a browser with audio worklets.', 'error');
      return;
    }
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1}});
    } catch (e) {
      say(`No input to listen to: ${e.message}`, 'error');
      return;
    }
    const context = new AudioContext();
    try {
      await context.audioWorklet.addModule(scriptUrl);
    } catch (e) {
      say(`The browser would not start listening: ${e.message}`, 'error');
      stream.getTracks().forEach((t) => t.stop());
      context.close();
      return;
    }
    const source = context.createMediaStreamSource(stream);
    const tap = new AudioWorkletNode(context, 'tapetone-tap', {numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1]});
    const rate = context.sampleRate;
    if (wasm._tt_decode_start(rate, 1) !== 0) {
      say(`The input runs at ${rate} samples per second, which the decoder does not hear.`, 'error');
      stream.getTracks().forEach((t) => t.stop());
      context.close();
      return;
    }
    clearTable();
    recordingMarks.spans = [];
    recordingMarks.lines = [];
    live = {stream, context, heard: 0, busy: 0};
    tap.port.onmessage = (e) => {
      if (!live) return;
      const t = performance.now();
      const n = e.data.samples.length;
      const at = wasm._tt_samples(n) >> 2;  // first: making the buffer may move the memory's views
      wasm.HEAPF32.set(e.data.samples, at);
      addPrograms(wasm._tt_feed(n), rate);
      live.busy += performance.now() - t;
      live.heard += n;
      $('level').value = e.data.peak;
      const cost = live.busy / (live.heard / rate * 1000);
      $('listen-state').textContent = `Listening: ${clock(live.heard / rate)}, hearing takes ${(100 * cost).toFixed(1)}% of the time`;
      document.body.dataset.listenCost = cost.toFixed(4);
    };
    source.connect(tap);
    tap.connect(context.destination);
    const button = $('listen');
    button.textContent = 'Stop';
    button.setAttribute('aria-pressed', 'true');
    say('Listening: play the tape now.');
  }

  function stopListening() {
    if (!live) return;
    live.stream.getTracks().forEach((t) => t.stop());
    live.context.close();
    addPrograms(wasm._tt_decode_finish(), live.context.sampleRate);
    live = null;
    const button = $('listen');
    button.textContent = 'Listen';
    button.setAttribute('aria-pressed', 'false');
    $('level').value = 0;
    say(`Stopped listening: ${shown} program${shown === 1 ? '' : 's'} heard.`);
  }

  // --- wiring -------------------------------------------------------------
  function onFile(input, handle) {
    input.addEventListener('change', () => { if (input.files[0]) handle(input.files[0]); });
  }
  function onDrop(zone, handle) {
    zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
    zone.addEventListener('dragleave', () => zone.classList.remove('over'));
    zone.addEventListener('drop', (e) => {
      e.preventDefault();
      zone.classList.remove('over');
      if (e.dataTransfer.files[0]) handle(e.dataTransfer.files[0]);
    });
  }
  onFile($('image-input'), convert);
  onDrop($('image-drop'), convert);
  onFile($('recording-input'), decodeFile);
  onDrop($('recording-drop'), decodeFile);
  $('listen').addEventListener('click', listen);
  ready.then(() => { document.body.dataset.ready = 'true'; }, (e) => say(`The page could not start: ${e.message}`, 'error'));
}
