// The page at a phone's 360 pixels and a desktop's 1280: nothing wider than the
// screen, every control named for a screen reader and reached from the keyboard,
// the waveforms zoomed from the keyboard down to single cycles. A screenshot of
// each state goes to TAPETONE_SCREENSHOTS (default: build-web/screenshots).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {launch, makeImage, openPage, serve, shots, tempDir, threeProgramRecording, wavFile} from '../harness.mjs';

let site, browser, dir, files;
before(async () => {
  site = await serve();
  browser = await launch();
  dir = tempDir();
  fs.mkdirSync(shots, {recursive: true});
  const {samples, starts} = threeProgramRecording();
  const dataAt = starts[1] + 196656 + 33000 + 1900 + 196656 + 40000;
  samples.fill(120, dataAt, dataAt + 1323);
  files = {
    image: path.join(dir, 'game.bin'),
    recording: path.join(dir, 'side-a.wav'),
    text: path.join(dir, 'notes.txt'),
  };
  fs.writeFileSync(files.image, makeImage('GAME      ', 0x2c00, 600, Buffer.alloc(600, 0x5a)));
  fs.writeFileSync(files.recording, wavFile(samples));
  fs.writeFileSync(files.text, 'These are notes.\n');
});
after(async () => {
  await browser?.close();
  site?.server.close();
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

// Nothing sticks out to the right of the screen.
async function assertFits(page, what) {
  const {scroll, width} = await page.evaluate(() => ({scroll: document.documentElement.scrollWidth, width: innerWidth}));
  assert.ok(scroll <= width, `${what}: ${scroll} px wide on a ${width} px screen`);
}

async function shoot(page, width, state) {
  await page.screenshot({path: path.join(shots, `${width}-${state}.png`), fullPage: true});
}

for (const width of [360, 1280]) {
  test(`every state at ${width} pixels fits, and is shot`, async () => {
    const page = await openPage(browser, site.url, {width, height: width < 500 ? 740 : 900});
    await assertFits(page, 'start');
    await shoot(page, width, '1-start');
    await (await page.$('[data-testid="image-input"]')).uploadFile(files.image);
    await page.waitForSelector('#convert-result:not([hidden])');
    await assertFits(page, 'converted');
    await shoot(page, width, '2-converted');
    await (await page.$('[data-testid="recording-input"]')).uploadFile(files.recording);
    await page.waitForFunction(() => /heard/.test(document.getElementById('message').textContent), {timeout: 60000});
    await assertFits(page, 'decoded');
    await shoot(page, width, '3-decoded');
    await (await page.$('[data-testid="recording-input"]')).uploadFile(files.text);
    await page.waitForFunction(() => /not a recording/.test(document.getElementById('message').textContent));
    await assertFits(page, 'not audio');
    await shoot(page, width, '4-not-audio');
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}

test('every control has a name and the keyboard reaches each one', async () => {
  const page = await openPage(browser, site.url, {width: 360, height: 740});
  await (await page.$('[data-testid="image-input"]')).uploadFile(files.image);
  await page.waitForSelector('#convert-result:not([hidden])');
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, input, a, canvas, meter, progress, select')]
    .filter((e) => !e.closest('[hidden]'))
    .filter((e) => {
      const label = e.labels && e.labels.length ? e.labels[0].textContent : '';
      return !(label || e.getAttribute('aria-label') || e.textContent.trim());
    }).map((e) => e.outerHTML.slice(0, 80)));
  assert.deepEqual(unnamed, []);
  const wanted = ['image-input', 'wav-download', 'wav-play', 'wav-stop', 'wav-position', 'wav-wave', 'recording-input', 'listen', 'clear'];
  const reached = new Set();
  for (let k = 0; k < 40; ++k) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => document.activeElement?.dataset.testid);
    if (id) reached.add(id);
  }
  for (const id of wanted) assert.ok(reached.has(id), `${id} is not reached by Tab`);
  await page.close();
});

test('the waveform zooms from the keyboard to single cycles and back', async () => {
  const page = await openPage(browser, site.url, {width: 1280});
  await (await page.$('[data-testid="image-input"]')).uploadFile(files.image);
  await page.waitForSelector('#convert-result:not([hidden])');
  await page.focus('[data-testid="wav-wave"]');
  const shown = () => page.evaluate(() => document.querySelector('[data-testid="wav-wave"]').dataset.view.split(' ').map(Number));
  const [from0, to0] = await shown();
  assert.equal(from0, 0);
  for (let k = 0; k < 20; ++k) await page.keyboard.press('+');
  const [from1, to1] = await shown();
  assert.ok(to1 - from1 <= 64, `${to1 - from1} samples in view`);
  assert.ok(to1 - from1 >= 32, `${to1 - from1} samples in view`);
  await page.keyboard.press('ArrowRight');
  const [from2] = await shown();
  assert.ok(from2 > from1);
  await shoot(page, 1280, '5-cycles');
  await page.keyboard.press('0');
  assert.deepEqual(await shown(), [from0, to0]);
  await page.close();
});
