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

test('the page is four static files of at most 400 KB in all', () => {
  const files = fs.readdirSync(pageDir).sort();
  assert.deepEqual(files, ['index.html', 'style.css', 'tapetone.js', 'tapetone.wasm']);
  const total = files.reduce((sum, f) => sum + fs.statSync(path.join(pageDir, f)).size, 0);
  assert.ok(total <= 400 * 1024, `${total} bytes`);
});

test('its policy allows nothing from elsewhere, and it asks for nothing else', async () => {
  const html = fs.readFileSync(path.join(pageDir, 'index.html'), 'utf8');
  const policy = html.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];
  assert.match(policy, /default-src 'none'/);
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
  assert.deepEqual(asked.map((u) => u.slice(site.url.length)).filter((u) => !u.startsWith('data')).sort(),
    ['', 'style.css', 'tapetone.js', 'tapetone.wasm']);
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

test('the page starts without errors', async () => {
  const page = await openPage(browser, site.url);
  assert.deepEqual(page.problems, []);
  await page.close();
});
