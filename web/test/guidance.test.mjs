// Listen to a stereo deck, with chromium's fake capture device playing a
// recording whose right channel lags the left by 0.16 ms (7 samples at 44,100
// Hz, 158.7 us), as a head tilted against the tape gives: the guidance above
// the level bar says the speed, polarity and level from the first leader on
// and the delay as an azimuth meter; the waveform follows the signal as it is
// heard, each program marked as it is read and once it is heard; Save keeps
// both channels. The table's margin column and channel tooltips, and the
// tape's health under the table, are the command line's own figures and text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {STEREO_LAG, download, launch, nativeDecode, openPage, serve, shots, stereoTape, tableRows, tempDir, wav16} from '../harness.mjs';

const LAG_US = STEREO_LAG / 44100 * 1e6;

let site, browser, page, dir, stereo;

before(async () => {
  dir = tempDir();
  stereo = path.join(dir, 'stereo-deck.wav');
  fs.writeFileSync(stereo, wav16(stereoTape(), 2));
  site = await serve();
});
after(async () => {
  await browser?.close();
  site?.server.close();
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

// A browser whose microphone plays `file` once, from the start.
async function start(file) {
  await browser?.close();
  browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${file}%noloop`]);
  page = await openPage(browser, site.url, {downloads: dir});
}

// What the page shows while listening: the guidance, the waveform's state.
function looks() {
  return page.evaluate(() => {
    const c = document.querySelector('[data-testid="recording-wave"]');
    const scale = document.querySelector('[data-testid="azimuth-scale"]');
    // The share of the waveform's top band in a program's colour: green (ok),
    // red (damaged) or amber (being read).
    const g = c.getContext('2d');
    const band = g.getImageData(0, 2, c.width, 1).data;
    let marked = 0;
    for (let k = 0; k < band.length; k += 4) if (band[k] > 80 || band[k + 1] > 100) ++marked;
    return {
      guidance: !document.querySelector('[data-testid="guidance"]').hidden,
      state: document.querySelector('[data-testid="guidance"]').dataset.state,
      figures: document.querySelector('[data-testid="live-figures"]').textContent,
      azimuthShown: !document.querySelector('[data-testid="azimuth"]').hidden,
      azimuth: document.querySelector('[data-testid="azimuth-text"]').textContent,
      delay: Number(scale.getAttribute('aria-valuenow')),
      needle: parseFloat(scale.querySelector('.needle').style.left),
      advice: [...document.querySelectorAll('[data-testid="advice"] li')].map((li) => li.textContent),
      live: c.dataset.live, drawn: c.dataset.drawn, marks: c.dataset.marks || '',
      view: (c.dataset.view || '0 0').split(' ').map(Number),
      figure: !document.getElementById('recording-figure').hidden,
      marked: marked / (band.length / 4),
      rows: document.querySelectorAll('[data-testid="programs"] tbody tr').length,
    };
  });
}

// Samples `looks()` every 100 ms until `done(seen)` holds or `ms` pass; gives
// every look taken.
async function watch(done, ms) {
  const seen = [];
  const end = Date.now() + ms;
  while (Date.now() < end) {
    seen.push(await looks());
    if (done(seen)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return seen;
}

test('a stereo Listen: the guidance from the first leader, the azimuth meter, the waveform following, Save of both channels', {timeout: 300000}, async () => {
  await start(stereo);
  await page.click('[data-testid="listen"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="listen"]').getAttribute('aria-pressed') === 'true');
  // Before the first leader the guidance waits for one.
  const first = await looks();
  assert.equal(first.guidance, true);
  assert.equal(first.azimuthShown, true, 'two channels: the azimuth meter');
  if (first.state === 'waiting') assert.match(first.figures, /^Waiting for a leader/);
  // Then, while the tape plays: the waveform follows, the first program is
  // marked while it is read, then as heard; the delay is measured.
  // (A program the fake device spoiled may be heard late or not at all on a
  // loaded machine: the first one heard serves.)
  const heard = /\b(ok|damaged) (HELLO|TWO)\b/;
  const seen = await watch((s) => s.at(-1).rows >= 1 && s.some((l) => /reading/.test(l.marks)) &&
    s.at(-1).azimuth.startsWith('right') && heard.test(s.at(-1).marks), 60000);
  const last = seen.at(-1);
  assert.ok(last.rows >= 1, 'the first program is in the table while listening');
  fs.mkdirSync(shots, {recursive: true});
  for (const width of [1280, 360]) {
    await page.setViewport({width, height: width < 500 ? 740 : 900});
    await page.screenshot({path: path.join(shots, `${width}-8-stereo-listen.png`), fullPage: true});
  }
  const tone = seen.filter((l) => l.state === 'tone');
  assert.ok(tone.length > 0, 'the guidance heard a leader');
  // From the first leader on: speed, polarity and level.
  const speed = Number(tone.at(-1).figures.match(/speed (\d\.\d{3})×/)[1]);
  assert.ok(Math.abs(speed - 1) <= 0.005, `speed ${speed}`);
  // The louder channel's peak: 0.6 of full scale, -4.4 dBFS.
  assert.match(tone.at(-1).figures, /level -4 dBFS/);
  assert.ok(seen.some((l) => /polarity normal/.test(l.figures)), 'the polarity once a block is heard');
  // The azimuth meter: the right channel 0.16 ms behind the left, the needle
  // right of the middle in proportion (the scale spans 0.5 ms either side).
  assert.equal(last.azimuth, 'right 0.16 ms behind left');
  assert.ok(Math.abs(last.delay - LAG_US) <= 12, `${last.delay} us measured, ${LAG_US.toFixed(1)} us made`);
  assert.ok(Math.abs(last.needle - (50 + 50 * last.delay / 500)) < 0.01, `needle at ${last.needle}%`);
  // The waveform follows the signal: its samples drawn, its view moving on
  // with what is heard; the program being read marked, then the one heard.
  assert.equal(last.figure, true);
  assert.ok(seen.every((l) => !l.figure || l.live === 'true'), 'followed while listening');
  const drawn = seen.filter((l) => l.figure);
  assert.ok(drawn.some((l) => l.drawn === 'samples'));
  assert.ok(drawn.at(-1).view[1] > drawn[0].view[1], `the view moved from ${drawn[0].view} to ${drawn.at(-1).view}`);
  assert.ok(seen.some((l) => /reading|leader/.test(l.marks)), 'the program being read is marked');
  assert.match(last.marks, heard, JSON.stringify(last));
  assert.ok(last.marked > 0.05, `${(100 * last.marked).toFixed(1)}% of the band marked`);
  // Clean channels at a good level: no advice to change anything, unless the
  // fake device dropped what it played (a loaded machine; checked below on
  // what was saved), where the decoder may take a dropout's edges for the
  // quiet before a leader.
  const advised = last.advice;
  // Stop: the waveform shows the whole take; the guidance keeps its last figures.
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="programs"] tbody tr').length >= 2, {timeout: 40000}).catch(() => {});
  await page.click('[data-testid="listen"]');
  await page.waitForFunction(() => /^Stopped listening/.test(document.getElementById('message').textContent));
  const stopped = await looks();
  assert.equal(stopped.live, 'false');
  assert.equal(stopped.state, 'stopped');
  assert.equal(stopped.azimuth, 'right 0.16 ms behind left');
  // Save keeps both channels, which the command line decodes to the table.
  const saved = await download(page, '[data-testid="save"]');
  assert.equal(saved.bytes.readUInt16LE(22), 2, 'two channels saved');
  assert.equal(saved.bytes.readUInt16LE(34), 16);
  const file = path.join(dir, 'saved-stereo.wav');
  fs.writeFileSync(file, saved.bytes);
  const native = nativeDecode(file);
  const rows = await tableRows(page);
  assert.deepEqual(rows.map((r) => [r.name, r.status]), native.map((n) => [n.name.replace(/[^\x20-\x7e]/g, '?'), n.status]));
  const drops = dropouts(saved.bytes);
  if (drops === 0) assert.deepEqual(advised, []);
  else console.log(`# ${drops} dropouts in what was heard; the advice was ${JSON.stringify(advised)}`);
  assert.deepEqual(page.problems, []);
});

// Runs of at least 64 exact zero samples between the first sound and the
// last of a saved Listen: what the fake device dropped (the tape's quiet holds
// hiss, never a run of zeros).
function dropouts(wav) {
  const samples = new Int16Array(wav.buffer.slice(wav.byteOffset + 44, wav.byteOffset + wav.length));
  let first = 0, last = samples.length - 1;
  while (first < samples.length && samples[first] === 0) ++first;
  while (last > first && samples[last] === 0) --last;
  let count = 0;
  for (let k = first, run = 0; k <= last; ++k) {
    run = samples[k] === 0 ? run + 1 : 0;
    if (run === 64) ++count;
  }
  return count;
}

test('a tape played too loud: flattened at full scale, the guidance says to turn it down', {timeout: 120000}, async () => {
  // The same stereo tape at twice the level: both channels flattened at full scale.
  const loud = path.join(dir, 'loud-deck.wav');
  const samples = stereoTape().map((v) => Math.max(-32768, Math.min(32767, 2 * v)));
  fs.writeFileSync(loud, wav16(samples, 2));
  await start(loud);
  await page.click('[data-testid="listen"]');
  const seen = await watch((s) => s.at(-1).advice.some((a) => /full scale/.test(a)), 30000);
  const last = seen.at(-1);
  assert.ok(last.advice.some((a) => /flattened at full scale: turn it down/.test(a)), `advice ${JSON.stringify(last.advice)}`);
  assert.match(last.figures, /level (-0|0) dBFS/);
  await page.click('[data-testid="listen"]');
  assert.deepEqual(page.problems, []);
});
