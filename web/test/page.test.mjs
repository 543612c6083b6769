// The page as a whole: the files it is made of, their size, and that it asks for
// nothing beyond its own folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {launch, openPage, pageDir, serve} from '../harness.mjs';

let site, browser;
before(async () => {
  site = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  site?.server.close();
});

// The page's files, by their paths in its folder.
const FILES = ['index.html', 'js/common.js', 'js/convert.js', 'js/guidance.js', 'js/hear.worker.js', 'js/listen.js', 'js/main.js',
  'js/read.worker.js', 'js/readers.js', 'js/takes.js', 'js/tap.worklet.js', 'js/wave.js', 'style.css', 'tapetone-simd.wasm', 'tapetone.js',
  'tapetone.wasm'];

// The limit leaves some 5% of room over today's 431.7 KB: the build for browsers
// without SIMD is compiled for speed, as the SIMD one is, since compiled for
// size it heard 1.7 times slower for some 20 KB less, and the few without SIMD
// need its speed more than a page 20 KB smaller.
test('the page is its static files, of at most 450 KB in all', () => {
  const files = fs.readdirSync(pageDir, {recursive: true}).filter((f) => fs.statSync(path.join(pageDir, f)).isFile()).sort();
  assert.deepEqual(files, FILES);
  const total = files.reduce((sum, f) => sum + fs.statSync(path.join(pageDir, f)).size, 0);
  assert.ok(total <= 450 * 1024, `${total} bytes`);
});

test('its policy allows nothing from elsewhere, and it asks for nothing else', async () => {
  const html = fs.readFileSync(path.join(pageDir, 'index.html'), 'utf8');
  const policy = html.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];
  assert.match(policy, /default-src 'none'/);
  // One script, the page's first module, which imports the rest; nothing inline.
  assert.deepEqual([...html.matchAll(/<script([^>]*)>([^<]*)<\/script>/g)].map((m) => [m[1].trim(), m[2]]),
    [['type="module" src="js/main.js"', '']]);
  for (const directive of policy.split(';').map((d) => d.trim()).filter(Boolean)) {
    for (const source of directive.split(/\s+/).slice(1)) {
      assert.ok(["'self'", "'none'", "'wasm-unsafe-eval'", 'blob:', 'data:'].includes(source), `${directive}`);
    }
  }
  const page = await browser.newPage();
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));
  await page.goto(site.url);
  await page.waitForSelector('body[data-ready="true"]');
  for (const url of asked) assert.ok(url.startsWith(site.url) || url.startsWith('data:'), url);
  // Every file but the audio worklet, which Listen loads, and the reading
  // thread, which the first WAV file heard starts (the decoder's worker loads
  // the loader and the readers for itself, and the SIMD build where the browser
  // runs it, as chromium does; the conversion, in the window, the other).
  assert.deepEqual([...new Set(asked.map((u) => u.slice(site.url.length)).filter((u) => !u.startsWith('data')))].sort(),
    ['', ...FILES.filter((f) => !['index.html', 'js/tap.worklet.js', 'js/read.worker.js'].includes(f))].sort());
  assert.equal(await page.evaluate(() => document.body.dataset.simd), 'true');
  // A script from another origin is refused by the policy.
  const refused = await page.evaluate(() => new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), {once: true});
    const s = document.createElement('script');
    s.src = 'http://127.0.0.2:9/x.js';
    document.head.append(s);
  }));
  assert.match(refused, /script-src/);
  await page.close();
});

test('the modules and the audio worklet load under the policy, without errors', async () => {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(site.url);
  await page.waitForSelector('body[data-ready="true"]');
  // The worklet as Listen loads it: a module of its own, that registers its processor.
  const registered = await page.evaluate(async () => {
    const context = new AudioContext();
    await context.audioWorklet.addModule('js/tap.worklet.js');
    const node = new AudioWorkletNode(context, 'tapetone-tap');
    const made = node instanceof AudioWorkletNode;
    await context.close();
    return made;
  });
  assert.equal(registered, true);
  // An inline script is refused: the policy allows the page's own files alone.
  const inline = await page.evaluate(() => {
    window.inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.head.append(s);
    return window.inlineRan;
  });
  assert.equal(inline, false);
  const violations = await page.evaluate(() => window.violations);
  assert.deepEqual(violations.filter((v) => !v.startsWith('script-src-elem inline')), []);
  assert.deepEqual(problems.filter((p) => !/inline script/.test(p)), []);
  await page.close();
});

test('the page starts without errors', async () => {
  const page = await openPage(browser, site.url);
  assert.deepEqual(page.problems, []);
  await page.close();
});
