// The table's margin column (the place of a program's weakest evidence in
// its tooltip) and what the channel did in each row's tooltip, and the tape's
// health under the table: the command line's own figures and words for the
// same recordings, mono and stereo, ok and damaged.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {clearTable, nativeDecode, nativeDir, openSession, run, stereoTape, threeProgramRecording, wav16, wavFile} from '../harness.mjs';

let session, dir, files;
before(async () => {
  session = await openSession();
  dir = session.dir;
  const {samples, starts} = threeProgramRecording();
  // 30 ms flattened in the data block of GAME, the second program.
  const dataAt = starts[1] + 196656 + 33000 + 1900 + 196656 + 40000;
  samples.fill(120, dataAt, dataAt + 1323);
  files = {mono: path.join(dir, 'side-a.wav'), stereo: path.join(dir, 'stereo-deck.wav')};
  fs.writeFileSync(files.mono, wavFile(samples));
  fs.writeFileSync(files.stereo, wav16(stereoTape(), 2));
});
after(async () => session?.close());

// "HH:MM:SS.mmm", as the command line writes a time.
function clock(seconds) {
  const ms = Math.round(seconds * 1000);
  const two = (v) => String(v).padStart(2, '0');
  return `${two(Math.floor(ms / 3600000))}:${two(Math.floor(ms / 60000) % 60)}:${two(Math.floor(ms / 1000) % 60)}.${String(ms % 1000).padStart(3, '0')}`;
}

// The command line's table of `recordings` under -v: for each program its
// line and the line under it that says what the channel did; and the lines
// after the summary (the tape's health).
function nativeTable(...recordings) {
  const out = run(path.join(nativeDir, 'tapetone-decode'), ['--list', '-v', ...recordings], {statuses: [0, 3]}).stdout.toString('utf8');
  const lines = out.split('\n');
  const summary = lines.findIndex((l) => /^\d+ programs?: /.test(l));
  const channel = [];
  for (let k = 0; k < summary; ++k) if (/^  \d\d:/.test(lines[k])) channel.push(lines[k + 1].trim());
  return {channel, health: lines.slice(summary + 1).filter((l) => l.trim()).join('\n')};
}

// What the page shows of each row: its margin cell and tooltips.
function shownRows(page) {
  return page.$$eval('[data-testid="programs"] tbody tr', (trs) => trs.map((tr) => {
    const margin = tr.querySelector('td.margin');
    return {status: tr.dataset.status, name: tr.dataset.name, margin: margin.textContent, place: margin.querySelector('span').title,
      low: margin.classList.contains('low'), channel: tr.title, label: margin.dataset.label};
  }));
}

async function hear(page, file) {
  await (await page.$('[data-testid="recording-input"]')).uploadFile(file);
  await page.waitForFunction(() => /heard/.test(document.getElementById('message').textContent), {timeout: 60000});
}

for (const kind of ['mono', 'stereo']) {
  test(`a ${kind} recording: the margin, its place and the channel's figures are the command line's`, async () => {
    const {page} = session;
    await clearTable(page);
    await hear(page, files[kind]);
    const native = nativeDecode(files[kind]);
    const table = nativeTable(files[kind]);
    const rows = await shownRows(page);
    assert.equal(rows.length, native.length);
    assert.equal(await page.$eval('[data-testid="programs"] thead', (t) => [...t.querySelectorAll('th')].map((th) => th.textContent).join(' ')),
      'Offset Name Address Length Verdict Margin Copies Problems Image');
    for (let k = 0; k < rows.length; ++k) {
      const r = rows[k], n = native[k];
      assert.equal(r.status, n.status);
      assert.equal(r.label, 'Margin');
      if (n.status === 'ok') {
        assert.ok(n.margin > 0, `${n.name}: an ok program's margin ${n.margin}`);
        assert.equal(r.margin, n.margin.toFixed(1), n.name);
        assert.equal(r.place, `weakest evidence at ${clock(n.margin_at)}, byte ${n.margin_byte}`, n.name);
      } else {
        assert.equal(r.margin, '—', n.name);
        assert.match(r.place, /^damaged: no margin/, n.name);
      }
      // The row's tooltip is the line -v shows under the program.
      assert.equal(r.channel, table.channel[k], n.name);
    }
    // The tape's health under the table: the command line's lines after its summary.
    assert.equal(await page.$eval('[data-testid="health-text"]', (e) => e.dataset.text), table.health);
    assert.equal(await page.$eval('[data-testid="health"]', (e) => e.hidden), false);
    if (kind === 'mono') assert.match(table.health, /^record again:\n.*"GAME      "  damaged .*play again from /);
    assert.match(table.health, /the side: speed /);
    if (kind === 'stereo') {
      // The right channel made 0.16 ms late is said so.
      for (const r of rows) assert.match(r.channel, /; right 0\.16 ms behind left, bytes from /);
    } else {
      assert.deepEqual(rows.map((r) => r.status), ['ok', 'damaged', 'ok']);
    }
    assert.deepEqual(page.problems, []);
  });
}

test('two takes: the health is that of the command line hearing both recordings in one run; Clear empties it', async () => {
  const {page} = session;
  await clearTable(page);
  await hear(page, files.mono);
  await hear(page, files.stereo);
  assert.equal(await page.$eval('[data-testid="health-text"]', (e) => e.dataset.text), nativeTable(files.mono, files.stereo).health);
  // Each line as a paragraph, the indented ones under the line before.
  const shown = await page.$$eval('[data-testid="health-text"] p', (ps) => ps.map((p) => [p.className, p.textContent]));
  assert.ok(shown.length >= 3);
  assert.equal(shown[0][0], 'head');
  assert.ok(shown.some(([cls]) => cls === 'under'));
  await clearTable(page);
  assert.equal(await page.$eval('[data-testid="health"]', (e) => e.hidden), true);
  assert.deepEqual(page.problems, []);
});
