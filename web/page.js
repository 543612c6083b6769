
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

  function setLink(a, bytes, name, type) {
    if (a.href && a.href.startsWith('blob:')) URL.revokeObjectURL(a.href);
    a.href = URL.createObjectURL(new Blob([bytes], {type}));
    a.download = name;
  }

  // --- waveform -----------------------------------------------------------
  // A zoomable view of `length` samples read through `at(k)` (-1 to 1), with
  // marked spans and lines; plus and minus zoom, the arrow keys, a drag or the
  // wheel move it, down to single cycles.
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
    show(length, at, rate, spans, lines) {
      this.length = length;
      this.at = at;
      this.rate = rate;
      this.spans = spans;
      this.lines = lines;
      this.from = 0;
      this.to = Math.max(1, length);
      this.summary = null;
      this.draw();
    }
    // Minimum and maximum of each run of 1024 samples, for wide views.
    summarise() {
      const runs = Math.ceil(this.length / 1024);
      const lo = new Float32Array(runs), hi = new Float32Array(runs);
      for (let r = 0; r < runs; ++r) {
        let a = 1, b = -1;
        const end = Math.min(this.length, (r + 1) * 1024);
        for (let k = r * 1024; k < end; ++k) { const v = this.at(k); if (v < a) a = v; if (v > b) b = v; }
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
      if (perPixel <= 2) {
        g.beginPath();
        const first = Math.max(0, Math.floor(this.from));
        const last = Math.min(this.length - 1, Math.ceil(this.to));
        for (let k = first; k <= last; ++k) {
          const px = x(k), py = y(this.at(k));
          if (k === first) g.moveTo(px, py); else g.lineTo(px, py);
          g.lineTo(x(k + 1), py);
        }
        g.lineWidth = Math.max(1, devicePixelRatio);
        g.stroke();
      } else {
        if (perPixel > 4096 && !this.summary) this.summarise();
        for (let px = 0; px < w; ++px) {
          const a = Math.max(0, Math.floor(this.from + px * perPixel));
          const b = Math.min(this.length, Math.floor(this.from + (px + 1) * perPixel));
          let lo = 1, hi = -1;
          if (perPixel > 4096) {
            for (let r = a >> 10; r <= (b - 1) >> 10; ++r) { if (this.summary.lo[r] < lo) lo = this.summary.lo[r]; if (this.summary.hi[r] > hi) hi = this.summary.hi[r]; }
          } else {
            for (let k = a; k < b; ++k) { const v = this.at(k); if (v < lo) lo = v; if (v > hi) hi = v; }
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
  let wavSize = 0;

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
    // One copy of the file, for the link and the player alike; the waveform
    // reads the conversion where it lies until the next one.
    const wav = new Blob([wasm.HEAPU8.subarray(at, at + size)], {type: 'audio/wav'});
    const lineAt = wasm._tt_line();
    const line = wasm.HEAPU8.slice(lineAt, lineAt + wasm._tt_line_size());
    $('progress-line').textContent = visible(line);
    const name = wavName(file.name);
    const link = $('wav-download');
    player.pause();
    if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(wav);
    link.download = name;
    link.textContent = `Download ${name} (${size.toLocaleString('en')} bytes)`;
    player.src = link.href;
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
    if (player.paused) player.play().catch((e) => say(`The browser would not play: ${e.message}`, 'error'));
    else player.pause();
  });
  $('wav-stop').addEventListener('click', () => { player.pause(); player.currentTime = 0; updatePlayer(); wavWave.draw(); });
  $('wav-position').addEventListener('input', (e) => { player.currentTime = Number(e.target.value); updatePlayer(); wavWave.draw(); });

  // --- tape to images -----------------------------------------------------
  let shown = 0;      // programs in the table
  let decoding = false;

  function clearTable() {
    const body = $('programs').tBodies[0];
    for (const a of body.querySelectorAll('a')) URL.revokeObjectURL(a.href);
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
      setLink(a, image, p.file, 'application/octet-stream');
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
  // the file's), `frames`, `load(from, count)` that makes frames from `from` to
  // `from + count` ready, `fill(heap, at,
  // from, count)` that writes them interleaved as floats at heap[at], and
  // `at(k)` for the waveform (the first channel).
  //
  // A PCM or float WAV file is read by the page itself, at its own rate.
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
    // Read whole: the browser hands a file over fastest in one piece (in
    // slices, as a stream or in a worker it took longer here).
    const buffer = await file.arrayBuffer();
    const all = new Uint8Array(buffer);
    const view = new DataView(buffer);
    let sample;
    if (format === 3) sample = (o) => view.getFloat32(o, true);
    else if (bits === 8) sample = (o) => (all[o] - 128) / 128;
    else if (bits === 16) sample = (o) => view.getInt16(o, true) / 32768;
    else if (bits === 24) sample = (o) => ((all[o + 2] << 24 | all[o + 1] << 16 | all[o] << 8) >> 8) / 8388608;
    else sample = (o) => view.getInt32(o, true) / 2147483648;
    const i16 = bits === 16 && format === 1 && fileChannels === 1 && dataAt % 2 === 0 ? new Int16Array(buffer, dataAt, frames) : null;
    const channels = Math.min(2, fileChannels);
    return {
      rate, channels, frames,
      async load() {},
      fill(heap, at, from, count) {
        if (i16) {
          for (let k = 0; k < count; ++k) heap[at + k] = i16[from + k] / 32768;
          return;
        }
        for (let k = 0; k < count; ++k) {
          const o = dataAt + (from + k) * stride;
          for (let c = 0; c < channels; ++c) heap[at + k * channels + c] = sample(o + c * bytes);
        }
      },
      at: (k) => sample(dataAt + k * stride),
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
      async load() {},
      fill(heap, at, from, count) {
        if (channels === 1) { heap.set(data[0].subarray(from, from + count), at); return; }
        const l = data[0], r = data[1];
        for (let k = 0; k < count; ++k) { heap[at + 2 * k] = l[from + k]; heap[at + 2 * k + 1] = r[from + k]; }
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
    try {
      for (let pos = 0; pos < frames; pos += BLOCK) {
        const n = Math.min(BLOCK, frames - pos);
        await source.load(pos, n);
        const t = performance.now();
        const at = wasm._tt_samples(n) >> 2;
        source.fill(wasm.HEAPF32, at, pos, n);
        addPrograms(wasm._tt_feed(n), rate);
        busy += performance.now() - t;
        if (performance.now() - slice > 50) {
          bar.value = pos / frames;
          await pause();
          slice = performance.now();
        }
      }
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
    recWave.show(frames, source.at, rate, recordingMarks.spans, recordingMarks.lines);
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
      wasm.HEAPF32.set(e.data.samples, wasm._tt_samples(n) >> 2);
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
