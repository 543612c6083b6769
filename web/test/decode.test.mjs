// Recordings decoded in the page: its table and its image downloads say what the
// native tapetone-decode says and writes, byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {assertSameAsNative as assertSame, clearTable, makeImage, nativeConvert, nativeDecode, openSession, run, tableRows, tableWithImages, threeProgramRecording, wavFile, wavSamples} from '../harness.mjs';

let session, page, dir;
before(async () => {
  session = await openSession();
  ({page, dir} = session);
});
after(async () => {
  await session?.close();
});

// Decodes `file` in the page as a take of its own (the table cleared first,
// unless `merge`); gives the table's rows with their downloads.
async function decodeInPage(file, {merge = false} = {}) {
  if (!merge) await clearTable(page);
  await page.evaluate(() => { document.getElementById('message').textContent = ''; });
  const input = await page.$('[data-testid="recording-input"]');
  await input.uploadFile(file);
  await page.waitForFunction(() => /heard|No program|not a recording/.test(document.getElementById('message').textContent), {timeout: 60000});
  return tableWithImages(page);
}

test('three programs from a WAV and an Ogg file: the images of the command line', async () => {
  const {samples} = threeProgramRecording();
  const wav = path.join(dir, 'three.wav');
  fs.writeFileSync(wav, wavFile(samples));
  const ogg = path.join(dir, 'three.ogg');
  run('sox', ['-R', wav, '-C', '6', ogg]);
  const native = nativeDecode(wav);
  assert.deepEqual(native.map((p) => p.status), ['ok', 'ok', 'ok']);
  const fromWav = await decodeInPage(wav);
  assertSame(fromWav, native, 'WAV');
  assert.deepEqual(fromWav.map((r) => r.file), ['HELLO.bin', 'GAME.bin', 'DATA.1.bin']);
  const fromOgg = await decodeInPage(ogg);
  assert.deepEqual(fromOgg.map((r) => r.status), ['ok', 'ok', 'ok']);
  for (let k = 0; k < 3; ++k) assert.ok(fromOgg[k].bytes.equals(native[k].bytes), `Ogg, program ${k}`);
  // At its own rate: 48,000 Hz FLAC, and 16-bit stereo WAV with the signal in the right channel only.
  const flac = path.join(dir, 'three.flac');
  run('sox', ['-R', wav, '-r', '48000', '-b', '16', flac]);
  const stereo = path.join(dir, 'right.wav');
  run('sox', ['-R', wav, '-r', '32000', '-b', '16', stereo, 'remix', '0', '1']);
  // 24-bit stereo at 96,000 Hz: 22 MB, read in several pieces, each cutting a frame.
  const wide = path.join(dir, 'wide.wav');
  run('sox', ['-R', wav, '-r', '96000', '-b', '24', '-c', '2', wide]);
  for (const file of [flac, stereo, wide]) {
    const rows = await decodeInPage(file);
    assert.deepEqual(rows.map((r) => r.status), ['ok', 'ok', 'ok'], file);
    for (let k = 0; k < 3; ++k) assert.ok(rows[k].bytes.equals(native[k].bytes), `${file}, program ${k}`);
  }
  assert.deepEqual(page.problems, []);
});

test('a WAV recording is not held whole: a close view of its waveform reads its samples again', async () => {
  const {samples} = threeProgramRecording();
  const wav = path.join(dir, 'view.wav');
  fs.writeFileSync(wav, wavFile(samples));
  const long = path.join(dir, 'view48.wav');
  run('sox', ['-R', wav, '-r', '48000', '-b', '16', long]);
  const rows = await decodeInPage(long);
  assert.equal(rows.length, 3);
  const wave = '[data-testid="recording-wave"]';
  const drawn = () => page.$eval(wave, (c) => ({drawn: c.dataset.drawn, view: c.dataset.view.split(' ').map(Number)}));
  await page.focus(wave);
  for (let k = 0; k < 24; ++k) await page.keyboard.press('+');
  await page.waitForFunction((w) => document.querySelector(w).dataset.drawn === 'samples', {}, wave);
  const {view} = await drawn();
  assert.ok(view[1] - view[0] <= 64, `${view[1] - view[0]} samples in view`);
  // Far along: the samples there are read in turn.
  await page.keyboard.press('End');
  await page.waitForFunction((w) => document.querySelector(w).dataset.drawn === 'samples', {}, wave);
  assert.ok((await drawn()).view[0] > 1000000);
  assert.deepEqual(page.problems, []);
});

test('a damaged program shows its problems and is offered under its damaged name', async () => {
  const {samples, starts} = threeProgramRecording();
  // Flatten 30 ms in the middle of the second program's data block.
  const dataAt = starts[1] + 196656 + 33000 + 1900 + 196656 + 40000;
  samples.fill(120, dataAt, dataAt + 1323);
  const wav = path.join(dir, 'damaged.wav');
  fs.writeFileSync(wav, wavFile(samples));
  const native = nativeDecode(wav);
  assert.ok(native.some((p) => p.status === 'damaged'));
  const rows = await decodeInPage(wav);
  assertSame(rows, native, 'damaged');
  const damaged = rows.find((r) => r.status === 'damaged');
  assert.ok(damaged.problems.length > 0);
  assert.equal(damaged.file, 'GAME.damaged.bin');
  // Where to play the tape again: from the program's first leader to the end
  // of its block with the damage, which lies inside it.
  assert.equal(damaged.again, 'play again from 00:00:11 to 00:00:31');
  const at = (dataAt + 600) / 44100;
  assert.ok(damaged.replay[0] < at && at < damaged.replay[1], `${damaged.replay} around ${at}`);
  assert.deepEqual(rows.filter((r) => r.status === 'ok').map((r) => r.again), [null, null]);
  const message = await page.$eval('[data-testid="message"]', (e) => e.textContent);
  assert.match(message, /damaged/);
});

test('a stereo recording is heard on both channels: a dropout in each, the other clean there, every program ok as on the command line', async () => {
  const {samples, starts} = threeProgramRecording();
  // 30 ms flattened in the second program's data block: in the left channel
  // at one place, in the right 2.3 s later.
  const dataAt = starts[1] + 196656 + 33000 + 1900 + 196656 + 40000;
  const left = Buffer.from(samples);
  left.fill(120, dataAt, dataAt + 1323);
  const right = Buffer.from(samples);
  right.fill(120, dataAt + 100000, dataAt + 100000 + 1323);
  const leftWav = path.join(dir, 'left.wav');
  const rightWav = path.join(dir, 'right-dropout.wav');
  fs.writeFileSync(leftWav, wavFile(left));
  fs.writeFileSync(rightWav, wavFile(right));
  const stereo = path.join(dir, 'both.wav');
  run('sox', ['-M', leftWav, rightWav, '-b', '16', stereo]);
  // Each channel alone loses bytes; both together lose none.
  assert.equal(nativeDecode(leftWav)[1].status, 'damaged');
  assert.equal(nativeDecode(rightWav)[1].status, 'damaged');
  const native = nativeDecode(stereo);
  assert.deepEqual(native.map((p) => p.status), ['ok', 'ok', 'ok']);
  const rows = await decodeInPage(stereo);
  assertSame(rows, native, 'stereo');
  const cleanWav = path.join(dir, 'clean.wav');
  fs.writeFileSync(cleanWav, wavFile(samples));
  const clean = nativeDecode(cleanWav);
  for (let k = 0; k < 3; ++k) assert.ok(rows[k].bytes.equals(clean[k].bytes), `stereo, program ${k}`);
  assert.deepEqual(page.problems, []);
});

test('a text file as a recording: a clear message, no table', async () => {
  const text = path.join(dir, 'notes.txt');
  fs.writeFileSync(text, 'These are notes, not a recording.\n');
  const rows = await decodeInPage(text);
  assert.equal(rows.length, 0);
  const message = await page.$eval('[data-testid="message"]', (e) => e.textContent);
  assert.equal(message, 'notes.txt is not a recording this browser can read (WAV, FLAC, Ogg or MP3 are).');
});

test('a long recording is heard in slices: the page draws and the progress bar moves meanwhile', async () => {
  const long = path.join(dir, 'long.wav');
  run('sox', ['-R', '-n', '-r', '44100', '-b', '16', '-c', '1', long, 'synth', '600', 'whitenoise', 'vol', '0.05']);
  await page.evaluate(() => {
    window.seen = {frames: 0, values: new Set()};
    const bar = document.querySelector('[data-testid="decode-progress"]');
    new MutationObserver(() => { if (!bar.hidden) window.seen.values.add(bar.value); }).observe(bar, {attributes: true});
    const frame = () => { if (!document.querySelector('[data-testid="decode-progress"]').hidden) window.seen.frames++; requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
  });
  const rows = await decodeInPage(long);
  assert.equal(rows.length, 0);
  const seen = await page.evaluate(() => ({frames: window.seen.frames, values: [...window.seen.values]}));
  assert.ok(seen.frames > 1, `${seen.frames} frames drawn while hearing`);
  assert.ok(seen.values.filter((v) => v > 0 && v < 1).length > 1, `progress ${seen.values}`);
  assert.equal(await page.$eval('[data-testid="message"]', (e) => e.textContent), 'No program heard in long.wav.');
});

// The three programs' recording with 30 ms flattened in the second program's
// data block, `into` samples after its leader (none for 0), as `name`.
function take(name, into) {
  const {samples, starts} = threeProgramRecording();
  if (into) {
    const dataAt = starts[1] + 196656 + 33000 + 1900 + 196656 + into;
    samples.fill(120, dataAt, dataAt + 1323);
  }
  const file = path.join(dir, name);
  fs.writeFileSync(file, wavFile(samples));
  return file;
}

test('takes add to one table: a program heard again merges with its copies, as on the command line', async () => {
  const cases = [
    // The damage elsewhere: each byte was heard clearly once, the row turns ok.
    {what: 'damage elsewhere', second: 250000, statuses: ['ok', 'ok', 'ok']},
    // The damage in the same place: still damaged, each copy's problem named.
    {what: 'damage in the same place', second: 40000, statuses: ['ok', 'damaged', 'ok']},
  ];
  for (const c of cases) {
    const first = take('take-1.wav', 40000);
    const rows1 = await decodeInPage(first);
    assert.deepEqual(rows1.map((r) => [r.status, r.copies]), [['ok', 1], ['damaged', 1], ['ok', 1]], c.what);
    assert.equal(rows1[1].file, 'GAME.damaged.bin', c.what);
    const second = take('take-2.wav', c.second);
    const rows2 = await decodeInPage(second, {merge: true});
    assert.deepEqual(rows2.map((r) => r.status), c.statuses, c.what);
    assert.deepEqual(rows2.map((r) => r.copies), [2, 2, 2], c.what);
    assertSame(rows2, nativeDecode(first, second), c.what);
    const message = await page.$eval('[data-testid="message"]', (e) => e.textContent);
    assert.match(message, /^take-2\.wav: 3 programs heard, 1 damaged; merged with the takes before: 3 programs in the table/, c.what);
  }
  // A third take of the three, clean: every row ok, three copies each.
  const third = await decodeInPage(take('take-3.wav', 0), {merge: true});
  assert.deepEqual(third.map((r) => [r.status, r.copies, r.file]), [['ok', 3, 'HELLO.bin'], ['ok', 3, 'GAME.bin'], ['ok', 3, 'DATA.1.bin']]);
  assert.deepEqual(page.problems, []);
});

test('Clear empties the table, and the next take stands alone', async () => {
  await decodeInPage(take('take-1.wav', 40000));
  assert.equal((await tableRows(page)).length, 3);
  await page.click('[data-testid="clear"]');
  assert.deepEqual(await tableRows(page), []);
  assert.equal(await page.$eval('#recording-figure', (f) => f.hidden), true);
  assert.match(await page.$eval('[data-testid="message"]', (e) => e.textContent), /table is empty/);
  const rows = await decodeInPage(take('take-2.wav', 250000), {merge: true});
  assert.deepEqual(rows.map((r) => [r.status, r.copies]), [['ok', 1], ['damaged', 1], ['ok', 1]]);
  assert.equal(rows[1].file, 'GAME.damaged.bin');
});

test('each image link points at its file as soon as its row is there', async () => {
  await clearTable(page);
  // Any use of a link (pointed at, focused, touched, clicked) is counted.
  await page.evaluate(() => {
    window.used = 0;
    for (const e of ['pointerover', 'pointerenter', 'pointerdown', 'focusin', 'touchstart', 'click', 'mouseover'])
      document.addEventListener(e, (ev) => { if (ev.target.closest?.('a')) ++window.used; }, true);
  });
  const input = await page.$('[data-testid="recording-input"]');
  await input.uploadFile(take('take-1.wav', 40000));
  await page.waitForFunction(() => /heard/.test(document.getElementById('message').textContent), {timeout: 60000});
  const rows = await tableRows(page);
  assert.equal(await page.evaluate(() => window.used), 0);
  for (const r of rows) assert.match(r.href, /^blob:http:\/\/127\.0\.0\.1:\d+\/[0-9a-f-]+$/);
  // The link leads to the image as it is.
  const withImages = await tableWithImages(page);
  for (let k = 0; k < rows.length; ++k) assert.equal(withImages[k].href, rows[k].href);
  assertSame(withImages, nativeDecode(path.join(dir, 'take-1.wav')), 'links');
});

test('two programs of one name: each keeps its own image name, as the command line gives them', async () => {
  // Two GAMEs at different addresses, both damaged in the first take; the
  // second take holds the first GAME alone, clean.
  const games = [
    makeImage('GAME      ', 0x2c00, 500, Buffer.alloc(500, 0x3c)),
    makeImage('GAME      ', 0x4000, 500, Buffer.alloc(500, 0xc3)),
  ];
  const quiet = Buffer.alloc(22050, 120);
  const recordingOf = (images, damaged) => {
    const parts = [quiet];
    images.forEach((image) => {
      const samples = Buffer.from(wavSamples(nativeConvert(image).wav));
      if (damaged) samples.fill(120, 196656 + 33000 + 1900 + 196656 + 20000, 196656 + 33000 + 1900 + 196656 + 21323);
      parts.push(samples, quiet);
    });
    return wavFile(Buffer.concat(parts));
  };
  const first = path.join(dir, 'games-1.wav');
  fs.writeFileSync(first, recordingOf(games, true));
  const second = path.join(dir, 'games-2.wav');
  fs.writeFileSync(second, recordingOf(games.slice(0, 1), false));
  const rows1 = await decodeInPage(first);
  assert.deepEqual(rows1.map((r) => r.file), ['GAME.damaged.bin', 'GAME-2.damaged.bin']);
  const rows2 = await decodeInPage(second, {merge: true});
  assert.deepEqual(rows2.map((r) => [r.file, r.copies]), [['GAME.bin', 2], ['GAME-2.damaged.bin', 1]]);
  assertSame(rows2, nativeDecode(first, second), 'two GAMEs');
});
