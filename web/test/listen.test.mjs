// Listen, with chromium's fake capture device playing a recording: the programs
// on it appear in the table as they end, their images exact.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {download, launch, makeImage, nativeConvert, nativeDecode, openPage, serve, shots, tempDir, wavFile, wavSamples} from '../harness.mjs';

let site, browser, page, dir, recording;
const images = [
  makeImage('HELLO     ', 0x8000, 13, Buffer.from('Hello, tape!\n')),
  makeImage('TWO       ', 0x4000, 100, Buffer.from(Array.from({length: 100}, (_, k) => k))),
];
before(async () => {
  dir = tempDir();
  // Half a second of quiet between the programs, and three after the last, as a
  // deck plays on: the stream stops with the file, and a loaded machine may drop
  // the end of what the fake device plays.
  const quiet = Buffer.alloc(22050, 120);
  const parts = [quiet];
  for (const image of images) parts.push(wavSamples(nativeConvert(image).wav), quiet);
  parts.push(Buffer.alloc(3 * 44100, 120));
  recording = path.join(dir, 'deck.wav');
  fs.writeFileSync(recording, wavFile(Buffer.concat(parts)));
  site = await serve();
});

// A browser whose microphone plays the recording once, from the start.
async function start() {
  await browser?.close();
  browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${recording}%noloop`]);
  page = await openPage(browser, site.url, {downloads: dir});
}
after(async () => {
  await browser?.close();
  site?.server.close();
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

// Listens to the recording to its end; gives the table's statuses.
async function listenOnce(native) {
  await start();
  await page.click('[data-testid="listen"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="listen"]').getAttribute('aria-pressed') === 'true');
  // The meter shows the leader's level.
  await page.waitForFunction(() => document.querySelector('[data-testid="level"]').value > 0.5, {timeout: 10000});
  // The first program is in the table before the second has been played.
  await page.waitForSelector('[data-testid="programs"] tbody tr', {timeout: 60000});
  const early = await page.$$eval('[data-testid="programs"] tbody tr', (trs) => trs.length);
  assert.equal(early, 1);
  fs.mkdirSync(shots, {recursive: true});
  for (const width of [1280, 360]) {
    await page.setViewport({width, height: width < 500 ? 740 : 900});
    await page.screenshot({path: path.join(shots, `${width}-6-listening.png`), fullPage: true});
  }
  // A block damaged by a dropped buffer is read from both ends once its
  // signal stops, which the next crossing tells; where the device falls
  // silent to exact zeros none comes, and the program appears when listening
  // stops, as it does for a user.
  const rows = () => document.querySelectorAll('[data-testid="programs"] tbody tr').length;
  try {
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="programs"] tbody tr').length >= n,
      {timeout: 40000}, images.length);
  } catch (e) {
    console.log(`# stopped listening to see the last program: ${await page.evaluate(rows)} in the table`);
    await page.click('[data-testid="listen"]');
  }
  return page.$$eval('[data-testid="programs"] tbody tr', (trs) => trs.map((tr) => tr.dataset.status));
}

test('the programs played into the input appear as they end, exact', {timeout: 240000}, async () => {
  const native = nativeDecode(recording);
  assert.equal(native.length, images.length);
  // The fake device plays in real time: on a loaded machine it may drop a
  // buffer of what it plays, and the page then rightly says damaged. Once
  // more, then the verdicts must be ok.
  let statuses = await listenOnce(native);
  if (statuses.length < images.length || !statuses.every((s) => s === 'ok')) {
    console.log(`# listened again: the first time the statuses were ${statuses.join(', ')}`);
    statuses = await listenOnce(native);
  }
  for (let k = 0; k < images.length; ++k) {
    const row = `[data-testid="programs"] tbody tr:nth-child(${k + 1})`;
    assert.equal(await page.$eval(row, (tr) => tr.dataset.status), 'ok');
    const got = await download(page, `${row} [data-testid="image-download"]`);
    assert.equal(got.name, native[k].file);
    assert.ok(got.bytes.equals(native[k].bytes), `program ${k}: the image differs`);
  }
  if (await page.$eval('[data-testid="listen"]', (b) => b.getAttribute('aria-pressed')) === 'true')
    await page.click('[data-testid="listen"]');
  assert.equal(await page.$eval('[data-testid="listen"]', (b) => b.getAttribute('aria-pressed')), 'false');
  const cost = Number(await page.evaluate(() => document.body.dataset.listenCost));
  assert.ok(cost > 0);
  assert.deepEqual(page.problems, []);
});
