// Listen, with chromium's fake capture device playing a recording: the programs
// on it appear in the table as they end, their images exact; they merge with
// those of a recording given before; Save keeps what was heard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {assertSameAsNative, download, launch, makeImage, nativeConvert, nativeDecode, openPage, serve, shots, tableRows, tableWithImages, tempDir, wavFile, wavSamples} from '../harness.mjs';

let site, browser, page, dir, recording, damaged;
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
  const samples = Buffer.concat(parts);
  fs.writeFileSync(recording, wavFile(samples));
  // The same tape with 30 ms flattened in the middle of the second program's data block.
  const second = 22050 + wavSamples(nativeConvert(images[0]).wav).length + 22050;
  const dataAt = second + 196656 + 33000 + 1900 + 196656 + 9000;
  damaged = path.join(dir, 'deck-damaged.wav');
  fs.writeFileSync(damaged, wavFile(Buffer.from(samples).fill(120, dataAt, dataAt + 1323)));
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

// Stops listening, if it goes on.
async function stopListening() {
  if (await page.$eval('[data-testid="listen"]', (b) => b.getAttribute('aria-pressed')) === 'true')
    await page.click('[data-testid="listen"]');
  assert.equal(await page.$eval('[data-testid="listen"]', (b) => b.getAttribute('aria-pressed')), 'false');
}

// Listens to the recording to its end, or stops listening when its last
// program does not come.
async function listenOnce() {
  await start();
  await page.click('[data-testid="listen"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="listen"]').getAttribute('aria-pressed') === 'true');
  // Listening begins once the input is open and heard (a few seconds on a
  // loaded machine): the tape is timed from then.
  const started = Date.now();
  // The meter shows the leader's level.
  await page.waitForFunction(() => document.querySelector('[data-testid="level"]').value > 0.5, {timeout: 10000});
  // What Listen shows meanwhile: how long it has listened.
  assert.match(await page.$eval('[data-testid="listen-state"]', (e) => e.textContent), /^Listening: \d+:\d\d$/);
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
  // The last program appears as soon as its block ends, with the quiet after
  // it still to play: listen on until the whole tape has played, so that what
  // Save keeps is as long as the tape.
  const playing = (fs.statSync(recording).size - 44) / 44100 * 1000;
  const left = started + playing + 500 - Date.now();
  if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
}

// The dropouts of the fake device in a saved Listen (16-bit, its channels
// interleaved): runs of at least 64 exact zeros between its first sound and
// its last. The recording
// played never holds one: its quiet lies at the middle level, not at zero.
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

// Saves what Listen heard; gives the file and its bytes.
async function save(name) {
  const saved = await download(page, '[data-testid="save"]');
  const file = path.join(dir, name);
  fs.writeFileSync(file, saved.bytes);
  return {file, ...saved};
}

test('the programs played into the input appear as they end, exact; Save keeps what was heard', {timeout: 360000}, async () => {
  const native = nativeDecode(recording);
  assert.equal(native.length, images.length);
  // The fake device plays in real time: on a loaded machine it drops buffers
  // of what it plays (exact zeros), and the page then rightly says damaged.
  // Each time the table is what the command line makes of the saved Listen,
  // and a program is damaged only where what was heard has a dropout; up to
  // three times for a clean take, whose verdicts must be ok.
  let rows = [];
  let clean = false;
  for (let attempt = 0; attempt < 3 && !clean; ++attempt) {
    await listenOnce();
    await stopListening();
    // The message counts the programs as the table holds them.
    await page.waitForFunction(() => /^Stopped listening/.test(document.getElementById('message').textContent));
    const shown = await tableRows(page);
    const bad = shown.filter((r) => r.status === 'damaged').length;
    const n = shown.length;
    assert.equal(await page.$eval('[data-testid="message"]', (e) => e.textContent),
      `Stopped listening: ${n} program${n === 1 ? '' : 's'} heard${bad ? `, ${bad} damaged` : n ? ', all ok' : ''}.`);
    const saved = await save(`saved-${attempt}.wav`);
    if (attempt === 0) {
      // A 16-bit WAV file of the samples the decoder heard, of the input's
      // channels (chromium's fake device has two, the mono file on both), as
      // long as the tape played.
      assert.match(saved.name, /^listen-\d{8}-\d{6}\.wav$/);
      assert.equal(saved.bytes.toString('latin1', 0, 4), 'RIFF');
      const channels = Number(await page.evaluate(() => document.body.dataset.listenChannels));
      assert.equal(channels, 2);
      assert.equal(saved.bytes.readUInt16LE(22), channels);
      assert.equal(saved.bytes.readUInt16LE(34), 16);
      const seconds = (saved.bytes.length - 44) / 2 / channels / saved.bytes.readUInt32LE(24);
      const played = (fs.statSync(recording).size - 44) / 44100;
      assert.ok(seconds > played - 4 && seconds < played + 30, `${seconds} s saved of ${played} s played`);
    }
    rows = await tableWithImages(page);
    assertSameAsNative(rows, nativeDecode(saved.file), 'the saved Listen');
    // The verdicts once listening stopped: the last program may come then.
    const statuses = rows.map((r) => r.status);
    clean = statuses.length === images.length && statuses.every((s) => s === 'ok');
    if (!clean) {
      const drops = dropouts(saved.bytes);
      console.log(`# listened again: the statuses were ${statuses.join(', ')}, with ${drops} dropouts in what was heard`);
      assert.ok(drops > 0, `damaged (${statuses.join(', ')}) with no dropout in what was heard`);
    }
  }
  if (clean) {
    assert.deepEqual(rows.map((r) => r.file), native.map((n) => n.file));
    for (let k = 0; k < images.length; ++k) assert.ok(rows[k].bytes.equals(native[k].bytes), `program ${k}: the image differs`);
  } else {
    console.log('# every take had dropouts: the machine is too loaded for a clean one');
  }
  const cost = Number(await page.evaluate(() => document.body.dataset.listenCost));
  assert.ok(cost > 0);
  assert.deepEqual(page.problems, []);
});

test('Listen after a recording given: the programs merge with their copies before', {timeout: 360000}, async () => {
  const given = nativeDecode(damaged);
  assert.deepEqual(given.map((p) => p.status), ['ok', 'damaged']);
  // On a loaded machine the fake device drops what it plays and the Listen
  // copy is damaged too, or heard apart: then once more, twice at most. Each
  // time the table is what the command line makes of the recording and the
  // saved Listen, and a row stays damaged only where what was heard has a
  // dropout.
  let rows;
  let spoiled = true;
  for (let attempt = 0; attempt < 3; ++attempt) {
    await start();
    await (await page.$('[data-testid="recording-input"]')).uploadFile(damaged);
    await page.waitForFunction(() => /heard/.test(document.getElementById('message').textContent), {timeout: 60000});
    assert.deepEqual((await tableRows(page)).map((r) => [r.status, r.copies]), [['ok', 1], ['damaged', 1]]);
    await page.click('[data-testid="listen"]');
    // Both rows gain their second copy as the tape plays; the damaged one is
    // filled by it.
    try {
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="programs"] tbody tr')].every((tr) => tr.dataset.copies === '2'),
        {timeout: 60000});
    } catch (e) {
      console.log('# stopped listening to see the last program');
    }
    await stopListening();
    rows = await tableWithImages(page);
    const saved = await save(`merged-${attempt}.wav`);
    assertSameAsNative(rows, nativeDecode(damaged, saved.file), 'the recording and the saved Listen');
    if (rows.length === 2 && rows.every((r) => r.status === 'ok')) { spoiled = false; break; }
    const drops = dropouts(saved.bytes);
    console.log(`# listened again: the rows were ${JSON.stringify(rows.map((r) => [r.status, r.copies]))}, with ${drops} dropouts in what was heard`);
    assert.ok(drops > 0, 'not mended, with no dropout in what was heard');
  }
  if (spoiled) {
    console.log('# every take had dropouts: the machine is too loaded for a clean one');
  } else {
    assert.deepEqual(rows.map((r) => [r.status, r.copies, r.file]), [['ok', 2, 'HELLO.bin'], ['ok', 2, 'TWO.bin']]);
    const clean = nativeDecode(recording);
    for (let k = 0; k < 2; ++k) assert.ok(rows[k].bytes.equals(clean[k].bytes), `program ${k}: the image differs`);
  }
  for (const width of [1280, 360]) {
    await page.setViewport({width, height: width < 500 ? 740 : 900});
    await page.screenshot({path: path.join(shots, `${width}-7-merged.png`), fullPage: true});
  }
  // Clear forgets the Listen too: nothing to save.
  await page.click('[data-testid="clear"]');
  assert.equal(await page.$eval('[data-testid="save"]', (b) => b.disabled), true);
  assert.deepEqual(await tableRows(page), []);
  assert.deepEqual(page.problems, []);
});
