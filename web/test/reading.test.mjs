// How the page reads a WAV file: in pieces, by a reading thread of the
// decoder's worker. Pieces of any size, cutting samples and frames, give the
// decoder the same frames; a file that cannot be read on says so at once; a
// read given up leaves the reading thread free for the next.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {nativeConvert, nativeDecode, openSession, run, threeProgramRecording, threePrograms, wavFile, wavSamples} from '../harness.mjs';

let session, page, dir;
before(async () => {
  session = await openSession();
  ({page, dir} = session);
});
after(async () => {
  await session?.close();
});

// Puts the files `paths` in a file input of the test's own on the page.
async function choose(...paths) {
  await page.evaluate(() => {
    if (document.getElementById('test-files')) return;
    const input = Object.assign(document.createElement('input'), {type: 'file', id: 'test-files', multiple: true, hidden: true});
    document.body.append(input);
  });
  await (await page.$('#test-files')).uploadFile(...paths);
}

// Hears file `k` of the test's input in a decoder's worker of its own, read in
// pieces of `piece` bytes (the readers' own size when 0): its table's rows
// (JSON and image bytes), the take's tally and its waveform's summary.
function hearInWorker(k, piece) {
  return page.evaluate(async (k, piece) => {
    const file = document.getElementById('test-files').files[k];
    const worker = new Worker('js/hear.worker.js', {type: 'module'});
    const arrived = [];
    let wake = null;
    worker.onmessage = (e) => { arrived.push(e.data); if (wake) wake(); };
    const next = async (type) => {
      for (;;) {
        const k = arrived.findIndex((m) => m.type === type || m.type === 'failed');
        if (k >= 0) {
          const m = arrived.splice(k, 1)[0];
          if (m.type === 'failed') throw new Error(m.message);
          return m;
        }
        await new Promise((resolve) => { wake = resolve; });
      }
    };
    await next('ready');
    worker.postMessage({op: 'file', file, piece});
    const opened = await next('file');
    const heard = await next('heard');
    worker.postMessage({op: 'finish'});
    const {tally, summary} = await next('finished');
    worker.terminate();
    const rows = [];
    for (const m of arrived.filter((m) => m.type === 'rows')) {
      for (const {k, json, image} of m.rows) rows[k] = {json, image: Array.from(image)};
    }
    return {opened, failure: heard.failure, frames: heard.frames, rows, tally,
      summary: {lo: Array.from(summary.lo), hi: Array.from(summary.hi)}};
  }, k, piece);
}

test('pieces that cut samples and frames give the decoder the same frames as its own', async () => {
  const {samples} = threeProgramRecording();
  const wav = path.join(dir, 'three.wav');
  fs.writeFileSync(wav, wavFile(samples));
  const native = nativeDecode(wav);
  // Frames of 2 (16-bit mono), 4 (16-bit stereo) and 6 bytes (24-bit stereo).
  const recordings = [['-r', '48000', '-b', '16'], ['-r', '32000', '-b', '16', '-c', '2'], ['-r', '44100', '-b', '24', '-c', '2']];
  for (const [k, args] of recordings.entries()) {
    const file = path.join(dir, `piece-${k}.wav`);
    run('sox', ['-R', wav, ...args, file]);
    await choose(file);
    const whole = await hearInWorker(0, 0);
    assert.equal(whole.failure, null);
    assert.equal(whole.frames, whole.opened.frames);
    assert.deepEqual(whole.rows.map((r) => JSON.parse(r.json).status), ['ok', 'ok', 'ok'], args.join(' '));
    for (let p = 0; p < 3; ++p) assert.ok(Buffer.from(whole.rows[p].image).equals(native[p].bytes), `${args.join(' ')}: program ${p}`);
    // Odd sizes: every piece ends inside a sample or a frame, and one piece
    // holds more than the frames the decoder takes at a time (65,536).
    for (const piece of [4099, 65536 * 6 + 5]) {
      assert.deepEqual(await hearInWorker(0, piece), whole, `${args.join(' ')}, pieces of ${piece} bytes`);
    }
  }
});

test('pieces smaller than a frame: each frame joined from the pieces it lies in', async () => {
  // The first program alone, 24-bit stereo at 22,050 Hz: 6 bytes a frame, in pieces of 4 and 5.
  const quiet = Buffer.alloc(4410, 120);
  const one = path.join(dir, 'one.wav');
  fs.writeFileSync(one, wavFile(Buffer.concat([quiet, wavSamples(nativeConvert(threePrograms[0]).wav), quiet])));
  const small = path.join(dir, 'small.wav');
  run('sox', ['-R', one, '-r', '22050', '-b', '24', '-c', '2', small]);
  await choose(small);
  const whole = await hearInWorker(0, 0);
  assert.deepEqual(whole.rows.map((r) => JSON.parse(r.json).status), ['ok']);
  for (const piece of [4, 5]) assert.deepEqual(await hearInWorker(0, piece), whole, `pieces of ${piece} bytes`);
});

test('a 16-bit file is heard as the same samples as floats: the same programs and waveform', async () => {
  // The same name in two folders, so that the rows name the same take.
  const {samples} = threeProgramRecording();
  const wav = path.join(dir, 'eight.wav');
  fs.writeFileSync(wav, wavFile(samples));
  fs.mkdirSync(path.join(dir, 'int'), {recursive: true});
  fs.mkdirSync(path.join(dir, 'float'), {recursive: true});
  const int16 = path.join(dir, 'int', 'same.wav');
  const float = path.join(dir, 'float', 'same.wav');
  run('sox', ['-R', wav, '-r', '48000', '-b', '16', '-c', '2', int16, 'remix', '1', '1v0.5']);
  run('sox', ['-R', int16, '-e', 'floating-point', '-b', '32', float]);
  await choose(int16, float);
  const fromInt = await hearInWorker(0, 0);
  const fromFloat = await hearInWorker(1, 0);
  assert.equal(fromInt.rows.length, 3);
  assert.ok(fromInt.summary.lo.length > 100);
  assert.deepEqual(fromFloat, fromInt);
});

test('a file changed since it was chosen: its reading stops with a message, and the next file is read', async () => {
  const {samples} = threeProgramRecording();
  const a = path.join(dir, 'changed.wav');
  const b = path.join(dir, 'next.wav');
  fs.writeFileSync(a, wavFile(samples));
  fs.writeFileSync(b, wavFile(samples));
  await choose(a, b);
  // The readers as the worker uses them, in the window: `a` opened (its header read).
  await page.evaluate(async () => {
    const {openWav} = await import('./js/readers.js');
    const files = document.getElementById('test-files').files;
    window.readTest = {openWav, files, a: await openWav(files[0], {piece: 65536})};
  });
  fs.appendFileSync(a, Buffer.alloc(100, 128));
  // Reads `source` through, or as far as `most` chunks: the frames and the failure.
  const failed = await page.evaluate(async () => {
    let frames = 0;
    try {
      for await (const chunk of window.readTest.a.chunks(4096)) frames += chunk.count;
    } catch (e) {
      return {frames, message: e.message};
    }
    return {frames, message: null};
  });
  assert.equal(failed.frames, 0);
  assert.match(failed.message, /^the browser could not read on \(.+\); a file changed, moved or removed since it was chosen must be chosen again$/);
  // The next file: a read given up after one chunk, then one read through.
  const read = await page.evaluate(async () => {
    const source = await window.readTest.openWav(window.readTest.files[1], {piece: 65536});
    const counts = [];
    for (const most of [1000, 4096]) {
      let frames = 0;
      for await (const chunk of source.chunks(most)) {
        frames += chunk.count;
        if (most === 1000) break;
      }
      counts.push(frames);
    }
    return {frames: source.frames, counts};
  });
  assert.deepEqual(read.counts, [1000, read.frames]);
  assert.equal(read.frames, samples.length);
  assert.deepEqual(page.problems, []);
});
