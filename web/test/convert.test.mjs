// Images converted in the page: the WAV file offered for download is byte for
// byte the native tapetone's, under the name tapetone gives it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {download, makeImage, nativeConvert, openPage, openSession, root} from '../harness.mjs';

let session, page, dir;
before(async () => {
  session = await openSession();
  ({page, dir} = session);
});
after(async () => {
  await session?.close();
});

// Puts `bytes` in the image input as `name`; gives the WAV download and the line shown.
async function convertInPage(name, bytes) {
  const file = path.join(dir, 'in', name);
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, bytes);
  await page.evaluate(() => { document.getElementById('progress-line').textContent = ''; });
  const input = await page.$('[data-testid="image-input"]');
  await input.uploadFile(file);
  await page.waitForFunction(() => document.getElementById('progress-line').textContent !== '');
  const line = await page.$eval('#progress-line', (e) => e.textContent);
  const got = await download(page, '[data-testid="wav-download"]');
  return {line, ...got};
}

const shown = (line) => line.toString('latin1').replace(/[^\x20-\x7e]/g, '?');

test('worked examples, the bundled example and the largest image convert as on the command line', async () => {
  const cases = [
    {what: 'worked example', name: 'example.bin', image: makeImage('ABCDEFGHIJ', 0x1234, 3, [0x00, 0xff, 0x55])},
    {what: 'empty image', name: 'empty.bin', image: Buffer.alloc(0)},
    {what: 'bundled example', name: 'hello.bin', image: fs.readFileSync(path.join(root, 'examples/hello.bin'))},
    {what: 'largest image', name: 'largest.bin', image: Buffer.alloc(40000, 0xff)},
    {what: 'control bytes in the name', name: 'ctl.bin', image: makeImage('\x00\x1b[2J\x7f\x9f\xa0Z\n', 0xbeef, 0x102, [])},
    {what: 'the worked example again, after the largest', name: 'again.bin', image: makeImage('ABCDEFGHIJ', 0x1234, 3, [0x00, 0xff, 0x55])},
  ];
  for (const c of cases) {
    const native = nativeConvert(c.image);
    const got = await convertInPage(c.name, c.image);
    assert.equal(got.name, c.name.replace(/\.bin$/, '.wav'), c.what);
    assert.equal(got.bytes.length, native.wav.length, c.what);
    assert.ok(got.bytes.equals(native.wav), `${c.what}: the bytes differ`);
    assert.equal(got.line, shown(native.line), c.what);
  }
  assert.equal(nativeConvert(Buffer.alloc(40000, 0xff)).wav.length, 12983800);
  assert.deepEqual(page.problems, []);
});

test('the download is named as tapetone names its output', async () => {
  const image = makeImage('HELLO     ', 0x8000, 1, [0x42]);
  const cases = [
    {input: 'game.bin', wav: 'game.wav'},
    {input: 'mygame', wav: 'my.wav'},
    {input: 'prog.tap', wav: 'prog.wav'},
  ];
  for (const c of cases) assert.equal((await convertInPage(c.input, image)).name, c.wav, c.input);
});

test('a text file converts as the command line converts it, with a clear warning', async () => {
  const text = Buffer.from('This is a note, not a program image.\n');
  const got = await convertInPage('note.txt', text);
  assert.ok(got.bytes.equals(nativeConvert(text, 'note.txt').wav));
  const message = await page.$eval('[data-testid="message"]', (e) => e.textContent);
  assert.match(message, /note\.txt may not be a program image/);
  assert.match(message, /length field asks for/);
});

test('Play plays the WAV file, the time left runs down, Stop goes back to the start', async () => {
  await convertInPage('hello.bin', fs.readFileSync(path.join(root, 'examples/hello.bin')));
  const left = () => page.$eval('[data-testid="wav-left"]', (e) => e.textContent);
  assert.equal(await left(), '0:09 left');
  await page.click('[data-testid="wav-play"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="wav-play"]').textContent === 'Pause');
  await page.waitForFunction(() => Number(document.querySelector('[data-testid="wav-position"]').value) > 1.2, {timeout: 10000});
  assert.notEqual(await left(), '0:09 left');
  await page.click('[data-testid="wav-stop"]');
  assert.equal(await page.$eval('[data-testid="wav-play"]', (e) => e.textContent), 'Play');
  assert.equal(await page.$eval('[data-testid="wav-position"]', (e) => Number(e.value)), 0);
  assert.equal(await left(), '0:09 left');
});

test('an image dropped on its area converts as one chosen', async () => {
  const image = makeImage('DROPPED   ', 0x0801, 4, [1, 2, 3, 4]);
  await page.evaluate(() => { document.getElementById('progress-line').textContent = ''; });
  await page.evaluate((bytes) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(bytes)], 'dropped.bin'));
    document.getElementById('image-drop').dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
  }, [...image]);
  await page.waitForFunction(() => document.getElementById('progress-line').textContent !== '');
  const got = await download(page, '[data-testid="wav-download"]');
  assert.equal(got.name, 'dropped.wav');
  assert.ok(got.bytes.equals(nativeConvert(image).wav));
});

test('the WAV link and the player point at the file as soon as the conversion is done', async () => {
  // A fresh page, no pointer near it: any use of a link is counted.
  const page = await openPage(session.browser, session.site.url, {downloads: dir});
  await page.evaluate(() => {
    window.used = 0;
    for (const e of ['pointerover', 'pointerenter', 'pointerdown', 'focusin', 'touchstart', 'click', 'mouseover'])
      document.addEventListener(e, () => ++window.used, true);
  });
  const image = makeImage('LINK      ', 0x1000, 3, [1, 2, 3]);
  const file = path.join(dir, 'link.bin');
  fs.writeFileSync(file, image);
  await (await page.$('[data-testid="image-input"]')).uploadFile(file);
  await page.waitForSelector('#convert-result:not([hidden])');
  const href = () => page.$eval('[data-testid="wav-download"]', (a) => a.getAttribute('href'));
  const before = await href();
  assert.equal(await page.evaluate(() => window.used), 0);
  assert.match(before, /^blob:http:\/\/127\.0\.0\.1:\d+\/[0-9a-f-]+$/);
  assert.equal(await page.$eval('[data-testid="wav-download"]', (a) => a.download), 'link.wav');
  // The link leads to the command line's file, and stays as it was.
  const got = await download(page, '[data-testid="wav-download"]');
  assert.ok(got.bytes.equals(nativeConvert(image).wav));
  assert.equal(await href(), before);
  assert.deepEqual(page.problems, []);
  await page.close();
});
