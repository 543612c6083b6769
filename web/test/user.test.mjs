// What a new user meets first: the counts of the bundled example as the command
// line gives them, several recordings given at once, the waveform of any take,
// the page opened from a file or served as the README says, messages in sight
// on a phone's 360 pixels, and the page's words for the cable.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {pathToFileURL} from 'node:url';
import {launch, makeImage, nativeDecode, openPage, pageDir, root, run, serve, nativeDir, tableRows, tempDir, threeProgramRecording, wavFile} from '../harness.mjs';

let site, browser, dir;
before(async () => {
  site = await serve();
  browser = await launch();
  dir = tempDir();
});
after(async () => {
  await browser?.close();
  site?.server.close();
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

const message = (page) => page.$eval('[data-testid="message"]', (e) => e.textContent);

// Gives `files` to the recording input at once and waits until the last is heard.
async function hear(page, ...files) {
  await page.evaluate(() => { document.getElementById('message').textContent = ''; });
  await (await page.$('[data-testid="recording-input"]')).uploadFile(...files);
  const last = path.basename(files[files.length - 1]);
  await page.waitForFunction((name) => document.getElementById('message').textContent.startsWith(`${name}: `) ||
    /No program|not a recording/.test(document.getElementById('message').textContent), {timeout: 60000}, last);
}

// The three programs' recording with 30 ms flattened in the second program's
// data block, `into` samples after its leader, as `name`.
function take(name, into) {
  const {samples, starts} = threeProgramRecording();
  const dataAt = starts[1] + 196656 + 33000 + 1900 + 196656 + into;
  samples.fill(120, dataAt, dataAt + 1323);
  const file = path.join(dir, name);
  fs.writeFileSync(file, wavFile(samples));
  return file;
}

test('the bundled example counts its programs as the command line does, copies merged', async () => {
  const example = path.join(root, 'examples/tape.flac');
  // The summary line (the tape's health follows it).
  const summary = run(path.join(nativeDir, 'tapetone-decode'), ['-n', example]).stdout.toString().trim().split('\n').find((l) => /^\d+ programs?: /.test(l));
  assert.equal(summary, '2 programs: 2 ok, 0 damaged');
  const page = await openPage(browser, site.url);
  await hear(page, example);
  assert.equal(await message(page), 'tape.flac: 2 programs heard, all ok.');
  assert.deepEqual((await tableRows(page)).map((r) => [r.name, r.copies]), [['HELLO     ', 1], ['NOTE      ', 2]]);
  // Heard again: the take's own count stays 2, and the table still holds 2.
  const again = path.join(dir, 'again.flac');
  fs.copyFileSync(example, again);
  await hear(page, again);
  assert.equal(await message(page), 'again.flac: 2 programs heard, all ok; merged with the takes before: 2 programs in the table, all ok.');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('several recordings given at once are takes in turn; the list of takes and each row choose what the waveform shows', async () => {
  const page = await openPage(browser, site.url);
  const first = take('side-1.wav', 40000), second = take('side-2.wav', 250000);
  await hear(page, first, second);
  // The damage of each take lies elsewhere: one ok row of two copies.
  const rows = await tableRows(page);
  assert.deepEqual(rows.map((r) => [r.status, r.copies]), [['ok', 2], ['ok', 2], ['ok', 2]]);
  const native = nativeDecode(first, second);
  assert.deepEqual(rows.map((r) => r.status), native.map((p) => p.status));
  assert.match(await message(page), /^side-2\.wav: 3 programs heard, 1 damaged; merged with the takes before: 3 programs in the table, all ok\.$/);
  const takes = await page.$$eval('[data-testid="take-choice"] option', (os) => os.map((o) => o.textContent));
  assert.deepEqual(takes, ['1: side-1.wav', '2: side-2.wav']);
  const shown = () => page.evaluate(() => ({take: document.querySelector('[data-testid="take-choice"]').value,
    view: document.querySelector('[data-testid="recording-wave"]').dataset.view.split(' ').map(Number)}));
  assert.equal((await shown()).take, '1');
  // The first take chosen: its waveform, whole.
  await page.select('[data-testid="take-choice"]', '0');
  const frames = (fs.statSync(first).size - 44);
  assert.deepEqual(await shown(), {take: '0', view: [0, frames]});
  // A row's offset shows its first copy: the second program, in the first take, around it.
  await page.select('[data-testid="take-choice"]', '1');
  await page.click('[data-testid="programs"] tbody tr:nth-child(2) [data-testid="show-take"]');
  const {take: k, view} = await shown();
  assert.equal(k, '0');
  const {starts} = threeProgramRecording();
  assert.ok(view[0] < starts[1] + 196656 && view[1] > starts[1] + 196656 && view[1] - view[0] < frames / 2, `${view} around ${starts[1]}`);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('opened from a file the page says how to open it and offers no control that does nothing', async () => {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(path.join(pageDir, 'index.html')).href);
  await page.waitForFunction(() => getComputedStyle(document.getElementById('no-start')).visibility === 'visible', {timeout: 5000});
  const notice = await page.$eval('[data-testid="no-start"]', (e) => e.textContent);
  assert.match(notice, /file:\/\//);
  assert.match(notice, /python3 -m http\.server --bind 127\.0\.0\.1 -d FOLDER 8000/);
  assert.match(notice, /http:\/\/127\.0\.0\.1:8000\//);
  const live = await page.$$eval('[data-until-start]', (es) => es.filter((e) => !e.disabled).map((e) => e.id));
  assert.deepEqual(live, []);
  // Served, it starts: no notice, the controls on.
  await page.goto(site.url);
  await page.waitForSelector('body[data-ready="true"]');
  assert.equal(await page.$('[data-testid="no-start"]'), null);
  assert.equal(await page.$$eval('[data-until-start]', (es) => es.filter((e) => e.disabled).length), 0);
  await page.close();
});

// A port nothing listens on.
function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const {port} = s.address(); s.close(() => resolve(port)); });
  });
}

test("the README's way to serve the page gives an address where Listen may ask for the input", async () => {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const command = readme.match(/^ {4}(python3 -m http\.server --bind 127\.0\.0\.1 -d build-web\/web 8000)$/m);
  assert.ok(command, 'the README serves the page on 127.0.0.1');
  assert.match(readme, /open `http:\/\/127\.0\.0\.1:8000\/`/);
  // The same command, from the README, on a port of its own and over the page built here.
  const port = await freePort();
  const args = command[1].split(' ').slice(1).map((a) => (a === '8000' ? String(port) : a === 'build-web/web' ? pageDir : a));
  const server = spawn('python3', args, {stdio: 'ignore'});
  try {
    const url = `http://127.0.0.1:${port}/`;
    let page = null;
    for (let k = 0; k < 50 && !page; ++k) {
      try { page = await openPage(browser, url); } catch (e) { await new Promise((r) => setTimeout(r, 100)); }
    }
    assert.ok(page, `nothing at ${url}`);
    assert.deepEqual(await page.evaluate(() => [isSecureContext, typeof navigator.mediaDevices?.getUserMedia]), [true, 'function']);
    await page.close();
  } finally {
    server.kill();
  }
});

test('at 360 pixels each message stands in sight of the control that was used, and moves no view', async () => {
  const page = await openPage(browser, site.url, {width: 360, height: 740});
  const inView = (selector) => page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight && r.height > 0;
  });
  // A short image: the conversion warns; the link and the player stay in sight.
  const image = path.join(dir, 'short.bin');
  fs.writeFileSync(image, makeImage('SHORT     ', 0x8000, 600, Buffer.alloc(20, 1)));
  await page.$eval('[data-testid="image-input"]', (e) => e.scrollIntoView({block: 'start'}));
  const y = await page.evaluate(() => scrollY);
  await (await page.$('[data-testid="image-input"]')).uploadFile(image);
  await page.waitForFunction(() => /may not be a program image/.test(document.getElementById('message').textContent));
  assert.equal(await page.$eval('[data-testid="message"]', (e) => e.dataset.kind), 'warning');
  assert.equal(await page.evaluate(() => scrollY), y);
  for (const s of ['[data-testid="message"]', '[data-testid="wav-download"]', '[data-testid="wav-play"]']) assert.ok(await inView(s), `${s} out of sight`);
  // A recording with a damaged program, its input scrolled to the top as a person scrolls to it.
  await page.$eval('[data-testid="recording-input"]', (e) => e.scrollIntoView({block: 'start'}));
  await hear(page, take('damaged.wav', 40000));
  assert.match(await message(page), /^damaged\.wav: 3 programs heard, 1 damaged\.$/);
  assert.ok(await inView('[data-testid="message"]'), 'the message after a decode is out of sight');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("the page's words for the cable are the README's", async () => {
  const html = fs.readFileSync(path.join(pageDir, 'index.html'), 'utf8');
  assert.doesNotMatch(html, /mono cable/);
  assert.match(html, /a stereo plug carries the sound on both channels; either one will do/);
});
