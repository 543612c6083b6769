// The page's speed against the native programs' (run by bench/web/run.sh):
// bench.mjs RUNS DIR, where DIR holds recording.wav (the 20-minute recording)
// and listen.wav (for Listen). Each figure is a median over RUNS runs, taken in
// turn with the native program's, and reported as a ratio to it (the decode
// also as the median of the ratios of each pair).
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {launch, nativeDir, openPage, serve, tempDir} from './harness.mjs';

const runs = Number(process.argv[2] || 7);
const dir = process.argv[3];
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
const ms = (x) => `${x.toFixed(1)} ms`;

// Wall time of a native run, in milliseconds.
function timed(program, args, cwd) {
  const t = process.hrtime.bigint();
  const r = spawnSync(program, args, {cwd, stdio: 'ignore'});
  const took = Number(process.hrtime.bigint() - t) / 1e6;
  if (r.status !== 0) throw new Error(`${program}: status ${r.status}`);
  return took;
}

// CPU time (user and system) of chromium's processes so far, in milliseconds.
function cpuMs(rootPid) {
  const children = (pid) => {
    try { return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number); } catch { return []; }
  };
  const tick = 1000 / Number(spawnSync('getconf', ['CLK_TCK'], {encoding: 'utf8'}).stdout.trim());
  let total = 0;
  const todo = [rootPid];
  while (todo.length) {
    const pid = todo.pop();
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      total += (Number(fields[11]) + Number(fields[12])) * tick;
    } catch { continue; }
    todo.push(...children(pid));
  }
  return total;
}

const site = await serve();
const work = tempDir();

// --- converting the largest image -------------------------------------------
const largest = path.join(work, 'largest.bin');
fs.writeFileSync(largest, Buffer.alloc(40000, 0xff));
let browser = await launch();
let page = await openPage(browser, site.url);
const input = await page.$('[data-testid="image-input"]');
const convert = {native: [], page: [], wasm: []};
for (let k = 0; k < runs; ++k) {
  convert.native.push(timed(path.join(nativeDir, 'tapetone'), ['largest.bin'], work));
  await page.evaluate(() => { delete document.body.dataset.convertMs; document.querySelector('[data-testid="image-input"]').value = ''; });
  await input.uploadFile(largest);
  await page.waitForFunction(() => document.body.dataset.convertMs !== undefined);
  convert.page.push(Number(await page.evaluate(() => document.body.dataset.convertMs)));
  convert.wasm.push(Number(await page.evaluate(() => document.body.dataset.wasmMs)));
}
const nc = median(convert.native);
console.log(`convert largest   native ${ms(nc)} (a whole run), page ${ms(median(convert.page))} (file read, ` +
  `conversion, the WAV file made for the link and the player), ratio ${(median(convert.page) / nc).toFixed(2)}; ` +
  `the conversion in WebAssembly alone (into its memory) ${ms(median(convert.wasm))}, ratio ` +
  `${(median(convert.wasm) / nc).toFixed(2)}`);

// --- decoding the 20-minute recording ---------------------------------------
const recording = path.join(dir, 'recording.wav');
const decode = {native: [], page: [], hear: []};
const rec = await page.$('[data-testid="recording-input"]');
for (let k = 0; k < runs; ++k) {
  const images = fs.mkdtempSync(path.join(work, 'images-'));
  decode.native.push(timed(path.join(nativeDir, 'tapetone-decode'), ['-d', images, recording]));
  // Each run a take of its own: the table cleared first.
  await page.click('[data-testid="clear"]');
  await page.evaluate(() => { delete document.body.dataset.decodeMs; document.querySelector('[data-testid="recording-input"]').value = ''; });
  await rec.uploadFile(recording);
  await page.waitForFunction(() => document.body.dataset.decodeMs !== undefined, {timeout: 300000});
  const {total, hear, ok} = await page.evaluate(() => ({
    total: Number(document.body.dataset.decodeMs), hear: Number(document.body.dataset.hearMs),
    ok: document.querySelectorAll('[data-testid="programs"] tr[data-status="ok"]').length,
  }));
  if (ok !== 18) throw new Error(`the page heard ${ok} programs ok, not 18`);
  decode.page.push(total);
  decode.hear.push(hear);
}
const nd = median(decode.native);
// Each page run against the native run just before it: a burst of load on the
// shared machine meets both, so this ratio moves less than either time.
const paired = median(decode.page.map((t, k) => t / decode.native[k]));
console.log(`decode 20 min     native ${ms(nd)}, page ${ms(median(decode.page))} (file read, ` +
  `heard, table complete; median), ratio ${(median(decode.page) / nd).toFixed(2)}, median of paired ratios ` +
  `${paired.toFixed(2)} (limit 3); of it the ` +
  `page's hearing (samples to floats, the decoder, the table) ${ms(median(decode.hear))}, ratio ` +
  `${(median(decode.hear) / nd).toFixed(2)}; the rest is the reading the hearing did not hide and the page's turns ` +
  `to draw; the first run, the page's code not yet fully compiled: ${ms(decode.page[0])}, ratio ` +
  `${(decode.page[0] / decode.native[0]).toFixed(2)}`);
await browser.close();

// --- listening ----------------------------------------------------------------
// CPU time of all of chromium's processes over 20 s of the page idle, then over
// 20 s of listening to the fake capture device; the difference is Listen's.
browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  `--use-file-for-fake-audio-capture=${path.join(dir, 'listen.wav')}`]);
page = await openPage(browser, site.url);
const pid = browser.process().pid;
const window = 20000;
const sleep = (t) => new Promise((r) => setTimeout(r, t));
await sleep(2000);
let before = cpuMs(pid);
await sleep(window);
const idle = cpuMs(pid) - before;
await page.click('[data-testid="listen"]');
await page.waitForFunction(() => document.body.dataset.listenCost !== undefined);
await sleep(2000);
before = cpuMs(pid);
await sleep(window);
const listening = cpuMs(pid) - before;
const cost = Number(await page.evaluate(() => document.body.dataset.listenCost));
// Copies heard: the three plays of the example merge into one row.
const heard = await page.$$eval('[data-testid="programs"] tbody tr', (trs) => trs.reduce((sum, tr) => sum + Number(tr.dataset.copies), 0));
await browser.close();
console.log(`listen            chromium ${(100 * listening / window).toFixed(1)}% of one core while listening, ` +
  `${(100 * idle / window).toFixed(1)}% idle: Listen ${(100 * (listening - idle) / window).toFixed(1)}% (limit 25%); ` +
  `the decoder itself ${(100 * cost).toFixed(2)}% of the time it hears; ${heard} copies heard`);

site.server.close();
fs.rmSync(work, {recursive: true, force: true});
