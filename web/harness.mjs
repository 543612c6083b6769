// What the browser tests share: the page served from the build folder on a
// loopback port, Debian's chromium started headless through puppeteer-core, the
// native programs to compare with, and downloads caught as files.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..');
// The page's folder and the native build, overridable for another layout.
export const pageDir = path.resolve(process.env.TAPETONE_WEB_DIR || path.join(root, 'build-web/web'));
export const nativeDir = path.resolve(process.env.TAPETONE_NATIVE_DIR || path.join(root, 'build'));
// Where the screenshots of the page's states go.
export const shots = path.resolve(process.env.TAPETONE_SCREENSHOTS || path.join(root, 'build-web/screenshots'));
export const chromium = process.env.TAPETONE_CHROMIUM || '/usr/bin/chromium';

const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css'};

// Serves the page's folder on 127.0.0.1; gives the server and its address.
export async function serve() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(pageDir, path.normalize(name));
    if (!file.startsWith(pageDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {server, url: `http://127.0.0.1:${server.address().port}/`};
}

// The page served and opened in a fresh chromium, its downloads going to a
// folder of its own; close() ends them and removes the folder.
export async function openSession() {
  const site = await serve();
  const browser = await launch();
  const dir = tempDir();
  const page = await openPage(browser, site.url, {downloads: dir});
  return {
    site, browser, dir, page,
    async close() {
      await browser.close();
      site.server.close();
      fs.rmSync(dir, {recursive: true, force: true});
    },
  };
}

// Debian's chromium, headless, as root, with nothing that reaches the network;
// `extra` adds flags (the fake capture device).
export async function launch(extra = []) {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', ...extra],
  });
}

// A page of `browser` at `url`, `width` pixels wide, whose downloads go to
// `downloads`; it waits until the WebAssembly part has started. Messages the
// page logs as errors, and failed requests, are collected in `problems`.
export async function openPage(browser, url, {width = 1280, height = 900, downloads} = {}) {
  const page = await browser.newPage();
  page.problems = [];
  page.on('console', (m) => { if (m.type() === 'error') page.problems.push(`${m.text()} ${m.location()?.url ?? ''}`); });
  page.on('pageerror', (e) => page.problems.push(String(e)));
  // A media load that the page replaces by the next one is aborted, not failed.
  page.on('requestfailed', (r) => {
    if (!(r.url().startsWith('blob:') && r.failure()?.errorText === 'net::ERR_ABORTED'))
      page.problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  await page.setViewport({width, height});
  if (downloads) {
    const cdp = await page.createCDPSession();
    // Each download is saved under its own id, so that one never stands in for another.
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
    page.downloadsDone = new Map();
    cdp.on('Browser.downloadWillBegin', (e) => page.downloadsDone.set(e.guid, {guid: e.guid, name: e.suggestedFilename, done: false}));
    cdp.on('Browser.downloadProgress', (e) => { if (e.state === 'completed' && page.downloadsDone.has(e.guid)) page.downloadsDone.get(e.guid).done = true; });
    page.downloadDir = downloads;
  }
  await page.goto(url);
  try {
    await page.waitForSelector('body[data-ready="true"]', {timeout: 20000});
  } catch (e) {
    throw new Error(`the page did not start: ${page.problems.join('; ') || e.message}`);
  }
  return page;
}

// Clicks the link `selector` and gives the name and bytes of the file it
// downloads (the file itself is removed).
export async function download(page, selector) {
  const before = page.downloadsDone.size;
  await page.click(selector);
  const deadline = Date.now() + 20000;
  for (;;) {
    const entries = [...page.downloadsDone.values()];
    if (entries.length > before && entries[entries.length - 1].done) {
      const {name, guid} = entries[entries.length - 1];
      const file = path.join(page.downloadDir, guid);
      const bytes = fs.readFileSync(file);
      fs.rmSync(file);
      return {name, bytes};
    }
    if (Date.now() > deadline) throw new Error(`no download from ${selector}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'tapetone-web-'));
}

// Runs a native program; throws when it does not end with one of `statuses`.
export function run(program, args, {cwd, statuses = [0]} = {}) {
  const r = spawnSync(program, args, {cwd, encoding: 'buffer'});
  if (!statuses.includes(r.status)) throw new Error(`${program} ${args.join(' ')}: status ${r.status}\n${r.stderr}`);
  return r;
}

// The native tapetone's WAV file and progress line for `image`, as `name`.
export function nativeConvert(image, name = 'image.bin') {
  const dir = tempDir();
  fs.writeFileSync(path.join(dir, name), image);
  const r = run(path.join(nativeDir, 'tapetone'), [name], {cwd: dir});
  const wav = fs.readFileSync(path.join(dir, name.slice(0, -4) + '.wav'));
  fs.rmSync(dir, {recursive: true});
  return {wav, line: r.stdout};
}

// An image file: the name at 5, start address at 16, length at 18, the payload
// at 258; `size` 0 means just large enough.
export function makeImage(name10, start, length, payload, size = 0) {
  const image = Buffer.alloc(size || 258 + payload.length);
  Buffer.from(name10, 'latin1').copy(image, 5, 0, 10);
  image.writeUInt16LE(start, 16);
  image.writeUInt16LE(length, 18);
  Buffer.from(payload).copy(image, 258);
  return image;
}

// The samples of an 8-bit mono WAV file that tapetone wrote.
export function wavSamples(wav) {
  return wav.subarray(44);
}

// An 8-bit mono 44,100 Hz WAV file of `samples`.
export function wavFile(samples) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + samples.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(44100, 28);
  header.writeUInt16LE(1, 32);
  header.writeUInt16LE(8, 34);
  header.write('data', 36);
  header.writeUInt32LE(samples.length, 40);
  return Buffer.concat([header, samples]);
}

// Three programs as a tape holds them: each tapetone's signal, with a second of
// quiet (the level halfway between the signal's two) before, between and after.
export const threePrograms = [
  makeImage('HELLO     ', 0x8000, 13, Buffer.from('Hello, tape!\n')),
  makeImage('GAME      ', 0x2c00, 2000, Buffer.from(Array.from({length: 2000}, (_, k) => (k * 37 + 11) & 0xff))),
  makeImage('DATA.1    ', 0x1234, 300, Buffer.alloc(300, 0xa5)),
];
export function threeProgramRecording() {
  const quiet = Buffer.alloc(44100, 120);
  const parts = [quiet];
  const starts = [];
  let at = quiet.length;
  for (const image of threePrograms) {
    const samples = wavSamples(nativeConvert(image).wav);
    starts.push(at);
    parts.push(samples, quiet);
    at += samples.length + quiet.length;
  }
  return {samples: Buffer.concat(parts), starts};
}

// The native decoder's images and JSON lines for the recording files `files`,
// heard in one run (their copies merged).
export function nativeDecode(...files) {
  const dir = tempDir();
  const r = run(path.join(nativeDir, 'tapetone-decode'), ['--json', '-d', dir, ...files], {statuses: [0, 3]});
  const programs = r.stdout.toString('utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  // The problems as the table shows them: the indented lines under each
  // program's line, less the one that counts its copies and the one that
  // says where to play again (kept apart). The table has an entry, in the
  // same order, for each JSON object that is a program's first or changes its
  // verdict or its problems; JSON has one for every copy.
  const table = run(path.join(nativeDir, 'tapetone-decode'), ['--list', ...files], {statuses: [0, 3]});
  const entries = [];
  // The table ends at its summary line (the tape's health follows).
  const lines = table.stdout.toString('utf8').split('\n');
  const end = lines.findIndex((l) => /^\d+ programs?: /.test(l));
  for (const line of end < 0 ? lines : lines.slice(0, end)) {
    if (/^  \d\d:/.test(line)) entries.push({shown: [], again: null});
    else if (/^ {6,}\d+ cop(y|ies), /.test(line)) continue;
    else if (/^ {6,}play again from /.test(line)) entries[entries.length - 1].again = line.trim();
    else if (/^ {6,}\S/.test(line)) entries[entries.length - 1].shown.push(line.trim());
  }
  const last = new Map();
  let entry = 0;
  for (const p of programs) {
    const before = last.get(p.program);
    const news = !before || before.status !== p.status || JSON.stringify(before.problems) !== JSON.stringify(p.problems);
    last.set(p.program, Object.assign(p, news ? entries[entry++] : {shown: before.shown, again: before.again}));
  }
  assert.equal(entry, entries.length);
  const final = [...last.keys()].sort((a, b) => a - b).map((k) => last.get(k));
  final.forEach((p) => {
    p.file = path.basename(p.file);
    p.bytes = fs.readFileSync(path.join(dir, p.file));
  });
  fs.rmSync(dir, {recursive: true});
  return final;
}

// Starts the page's table anew (Clear).
export async function clearTable(page) {
  await page.click('[data-testid="clear"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="programs"] tbody tr').length === 0);
}

// The table's rows: each one's verdict, name, address, length, copies and
// problems as shown, and its image link.
export function tableRows(page) {
  return page.$$eval('[data-testid="programs"] tbody tr', (trs) => trs.map((tr) => ({
    status: tr.dataset.status, name: tr.dataset.name, start: Number(tr.dataset.start), length: Number(tr.dataset.length),
    copies: Number(tr.dataset.copies),
    problems: [...tr.querySelectorAll('td.problems li')].map((li) => li.textContent),
    replay: tr.dataset.replay?.split(' ').map(Number) ?? null,
    again: tr.querySelector('[data-testid="replay"]')?.textContent ?? null,
    href: tr.querySelector('[data-testid="image-download"]').getAttribute('href'),
  })));
}

// The table's rows with the name and bytes of each image downloaded.
export async function tableWithImages(page) {
  const rows = await tableRows(page);
  for (let k = 0; k < rows.length; ++k) {
    const got = await download(page, `[data-testid="programs"] tbody tr:nth-child(${k + 1}) [data-testid="image-download"]`);
    rows[k].file = got.name;
    rows[k].bytes = got.bytes;
  }
  return rows;
}

// The rows agree with the native decoder's programs, and each download is its image.
export function assertSameAsNative(rows, native, what) {
  assert.equal(rows.length, native.length, what);
  for (let k = 0; k < rows.length; ++k) {
    const r = rows[k], n = native[k];
    assert.equal(r.status, n.status, `${what}, program ${k}`);
    assert.equal(r.name, n.name.replace(/[^\x20-\x7e]/g, '?'), `${what}, program ${k}`);
    assert.equal(r.start, n.start, `${what}, program ${k}`);
    assert.equal(r.length, n.length, `${what}, program ${k}`);
    assert.equal(r.copies, n.copies.length, `${what}, program ${k}: copies`);
    assert.deepEqual(r.problems, n.shown, `${what}, program ${k}`);
    assert.deepEqual(r.replay, n.replay ?? null, `${what}, program ${k}: the part to play again`);
    assert.equal(r.again, n.again, `${what}, program ${k}: the part to play again`);
    assert.equal(r.file, n.file, `${what}, program ${k}`);
    assert.ok(r.bytes.equals(n.bytes), `${what}, program ${k}: the image differs`);
  }
}

// Samples by which the right channel of stereoTape() lags the left: 0.16 ms
// at 44,100 Hz (158.7 us), as a head tilted against the tape gives.
export const STEREO_LAG = 7;
const stereoImages = [
  makeImage('HELLO     ', 0x8000, 13, Buffer.from('Hello, tape!\n')),
  makeImage('TWO       ', 0x4000, 100, Buffer.from(Array.from({length: 100}, (_, k) => k))),
];

// A 16-bit WAV file of `channels` interleaved channels (an Int16Array).
export function wav16(samples, channels, rate = 44100) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2 * channels, 28);
  header.writeUInt16LE(2 * channels, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// Two programs (`images`) as a stereo deck plays them, as 16-bit samples (an
// Int16Array, the channels interleaved): tapetone's 8-bit signal on the left
// at 0.6 of full scale, on the right at 0.5 and STEREO_LAG samples late, a
// little hiss on both; half a second of quiet before and between the
// programs, three seconds after.
export function stereoTape(images = stereoImages) {
  const quiet = Buffer.alloc(22050, 128);
  const parts = [quiet];
  for (const image of images) parts.push(wavSamples(nativeConvert(image).wav), quiet);
  parts.push(Buffer.alloc(3 * 44100, 128));
  const mono = Buffer.concat(parts);
  const out = new Int16Array(2 * mono.length);
  const level = (k) => (k >= 0 ? mono[k] - 128 : 0) / 128;
  // A deck's hiss, some 50 dB below the signal, the same on every run.
  let seed = 12345;
  const hiss = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed >>> 16) % 65 - 32; };
  for (let k = 0; k < mono.length; ++k) {
    out[2 * k] = Math.round(0.6 * 32767 * level(k)) + hiss();
    out[2 * k + 1] = Math.round(0.5 * 32767 * level(k - STEREO_LAG)) + hiss();
  }
  return out;
}

