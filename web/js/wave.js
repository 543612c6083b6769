// The waveform: a zoomable view of a signal on a canvas, with marked spans (the
// blocks, the programs heard) and lines (each place in doubt). Plus and minus
// zoom, the arrow keys, a drag or the wheel move it, down to single cycles. A
// signal held in memory is read through `at(k)`; a recording that is not gives
// the summary of its wide views (the least and greatest sample of each run of
// SUMMARY_RUN) and `detail(from, to)`, which reads the samples of a close view
// when it is shown. The canvas says what it drew in data-view (the samples in
// view) and data-drawn ('summary', 'samples' or 'reading').
// follow() shows the newest seconds of a signal still being heard, zoom
// setting how many (data-live="true"); data-marks lists the spans in view.

// Samples in each run of a waveform's summary (its minimum and maximum).
export const SUMMARY_RUN = 1024;
// Seconds in view while a signal is followed as it is heard, and the least and most.
export const FOLLOW_SECONDS = 6;
const FOLLOW_LEAST = 0.01, FOLLOW_MOST = 600;

// The view of `canvas`, its zoom buttons in `tools`.
export class Wave {
  constructor(canvas, tools) {
    this.canvas = canvas;
    this.length = 0;
    this.at = () => 0;
    this.rate = 44100;
    this.spans = [];
    this.lines = [];
    this.cursor = -1;
    this.from = 0;
    this.to = 1;
    this.summary = null;
    this.detail = null;  // reads samples for a close view: (from, to) => promise of `at`
    this.near = null;    // the samples read so far: {from, to, at}
    this.asked = null;   // and those being read: {from, to}
    this.live = null;    // while following a signal as it is heard: {seconds, runs}
    this.queued = false; // a draw is asked for the next frame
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
  // Shows `length` samples at `rate` per second, whole, with `spans`
  // ({from, to, colour, what}) and `lines` (sample numbers) marked.
  show(length, at, rate, spans, lines, {summary = null, detail = null} = {}) {
    this.live = null;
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
  // Follows a signal still being heard (as show() takes it), the view ending
  // at its newest sample, drawn at the next frame.
  follow(length, at, rate, spans, lines) {
    if (!this.live) {
      this.live = {seconds: FOLLOW_SECONDS, runs: 0};
      this.summary = null;
      this.detail = null;
      this.near = null;
      this.asked = null;
    }
    this.length = length;
    this.at = at;
    this.rate = rate;
    this.spans = spans;
    this.lines = lines;
    this.live.runs = this.summarise(this.live.runs);
    this.place();
    if (!this.queued) {
      this.queued = true;
      requestAnimationFrame(() => { this.queued = false; this.draw(); });
    }
  }
  // The followed view over the newest samples.
  place() {
    const s = this.live.seconds;
    const wanted = Number.isFinite(s) ? Math.max(40, s * this.rate) : Math.max(40, this.length);
    this.to = Math.max(wanted, this.length);
    this.from = this.to - wanted;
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
  // Minimum and maximum of each run of SUMMARY_RUN samples, for wide views;
  // the first `done` but the last are kept (a followed signal's).
  summarise(done = 0) {
    const runs = Math.ceil(this.length / SUMMARY_RUN);
    let {lo, hi} = this.summary || {lo: new Float32Array(0), hi: new Float32Array(0)};
    if (runs > lo.length) {
      const size = Math.max(runs, done ? 2 * lo.length : 0);
      [lo, hi] = [lo, hi].map((old) => { const a = new Float32Array(size); a.set(old); return a; });
    }
    for (let r = Math.max(0, done - 1); r < runs; ++r) {
      let a = 1, b = -1;
      const end = Math.min(this.length, (r + 1) * SUMMARY_RUN);
      for (let k = r * SUMMARY_RUN; k < end; ++k) { const v = this.at(k); if (v < a) a = v; if (v > b) b = v; }
      lo[r] = a; hi[r] = b;
    }
    this.summary = {lo, hi};
    return runs;
  }
  // Zooms 'in', 'out' or to 'all', keeping the point at `centre` (a fraction of the view) in place.
  zoom(how, centre = 0.5) {
    if (this.live) {
      const l = this.live;
      if (how === 'all') l.seconds = Infinity;
      else {
        const now = Number.isFinite(l.seconds) ? l.seconds : Math.max(FOLLOW_LEAST, this.length / this.rate);
        l.seconds = Math.min(FOLLOW_MOST, Math.max(FOLLOW_LEAST, how === 'in' ? now / 2 : now * 2));
      }
      this.place();
      this.draw();
      return;
    }
    const span = this.to - this.from;
    if (how === 'all') { this.from = 0; this.to = Math.max(1, this.length); this.draw(); return; }
    const next = Math.min(Math.max(1, this.length), Math.max(40, how === 'in' ? span / 2 : span * 2));
    const mid = this.from + span * centre;
    this.from = mid - next * centre;
    this.to = this.from + next;
    this.move(0);
  }
  // Shows samples `from` to `to` (within the signal, at least 40 wide).
  view(from, to) {
    this.from = from;
    this.to = Math.min(Math.max(1, this.length), Math.max(40, to - from)) + from;
    this.move(0);
  }
  // Moves the view by `fraction` of its width, within the signal.
  move(fraction) {
    if (this.live) return;  // a followed view stays on the newest samples
    const span = this.to - this.from;
    this.from = Math.min(Math.max(0, this.from + span * fraction), Math.max(0, this.length - span));
    this.to = this.from + span;
    this.draw();
  }
  // The keys: plus and minus zoom, 0 shows all, the arrows, Home and End move.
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
  // Draws the view: the spans, the signal (lines at single samples, each
  // pixel's least and greatest sample wider out), the lines, the cursor and
  // the range in view.
  draw() {
    const c = this.canvas;
    const w = Math.max(1, Math.round(c.clientWidth * devicePixelRatio));
    const h = Math.max(1, Math.round(c.clientHeight * devicePixelRatio));
    if (c.width !== w) c.width = w;
    if (c.height !== h) c.height = h;
    c.dataset.view = `${Math.round(this.from)} ${Math.round(this.to)}`;
    c.dataset.live = String(this.live !== null);
    c.dataset.marks = this.spans.filter((s) => s.to > this.from && s.from < this.to)
      .map((s) => `${s.kind || ''} ${s.what || ''}`.trim()).join('|');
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
        if (a >= b) continue;  // past the signal's end (a followed view not yet full)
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
