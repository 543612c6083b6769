// Image to tape: an image file converted by the project's own conversion in
// WebAssembly, its progress line shown, its WAV file offered by a real link
// under the name tapetone gives it (made as soon as the conversion is done)
// and played by the page's player (Play, Stop, the position, the time left),
// with the waveform of its blocks.
//
// createConverter(wasm, wave) wires the player and gives convert(file). The
// page's body says how long the last conversion took in data-convert-ms (from
// the file chosen to the link ready) and data-wasm-ms (the conversion alone).
import {$, RATE, clock, pointLink, say, visible} from './common.js';

const BIN_SIZE = 32768;  // an image's bytes that the conversion reads
const PAYLOAD_AT = 258;

// The WAV file's name as the command line gives it: the name less its last
// four bytes (of its UTF-8 form), plus ".wav".
function wavName(name) {
  const bytes = new TextEncoder().encode(name);
  const stem = bytes.length > 4 ? new TextDecoder().decode(bytes.subarray(0, bytes.length - 4)) : '';
  return stem + '.wav';
}

// The samples of each section of the tape image of `image`, for the waveform.
function sections(image) {
  const at = (k) => (k < image.length && k < BIN_SIZE ? image[k] : 0);
  const ones = (b) => { let n = 0; for (; b; b >>= 1) n += b & 1; return n; };
  const cost = (b) => 128 + 16 * ones(b);
  const length = at(18) | (at(19) << 8);
  let header = 4 * cost(0x1b) + cost(0x4f) + cost(0) + 235 * cost(0x20);
  for (let k = 5; k < 15; ++k) header += cost(at(k));
  for (let k = 16; k < 20; ++k) header += cost(at(k));
  let data = cost(((length & 0xff) + 1) & 0xff) + cost(((length >> 8) + 1) & 0xff);
  for (let k = PAYLOAD_AT; k < PAYLOAD_AT + length; ++k) data += cost(at(k));
  const leader = 196656, gap = 1900;
  const s1 = leader, s2 = s1 + header, s3 = s2 + gap + leader;
  return [
    {from: 0, to: s1, colour: '#35607f', what: 'leader'},
    {from: s1, to: s2, colour: '#2e7d46', what: 'header block'},
    {from: s2 + gap, to: s3, colour: '#35607f', what: 'leader'},
    {from: s3, to: s3 + data, colour: '#7a6a20', what: 'data block'},
  ];
}

// The converter over the WebAssembly part `wasm`, drawing into `wave`.
export function createConverter(wasm, wave) {
  const player = new Audio();
  let seconds = 0;  // the WAV file's length

  // The player's controls and the waveform's cursor as the player stands.
  function updatePlayer() {
    const d = Number.isFinite(player.duration) ? player.duration : seconds;
    const pos = $('wav-position');
    pos.max = d.toFixed(2);
    pos.value = player.currentTime.toFixed(2);
    pos.setAttribute('aria-valuetext', `${clock(player.currentTime)} of ${clock(d)}`);
    $('wav-left').textContent = `${clock(d - player.currentTime)} left`;
    $('wav-play').textContent = player.paused ? 'Play' : 'Pause';
    wave.cursor = player.currentTime * RATE;
    if (!player.paused) wave.draw();
  }
  for (const event of ['timeupdate', 'loadedmetadata', 'ended', 'pause', 'play']) player.addEventListener(event, updatePlayer);
  $('wav-play').addEventListener('click', () => {
    if (player.paused) player.play().catch((e) => say(`The browser would not play: ${e.message}`, 'error'));
    else player.pause();
  });
  $('wav-stop').addEventListener('click', () => { player.pause(); player.currentTime = 0; updatePlayer(); wave.draw(); });
  $('wav-position').addEventListener('input', (e) => { player.currentTime = Number(e.target.value); updatePlayer(); wave.draw(); });

  // Converts `file` (its first BIN_SIZE bytes, as the command line does) and
  // offers the WAV file.
  async function convert(file) {
    const started = performance.now();
    say('');
    const image = new Uint8Array(await file.slice(0, BIN_SIZE).arrayBuffer());
    wasm.HEAPU8.set(image, wasm._tt_image_buffer(image.length));
    const converting = performance.now();
    const at = wasm._tt_convert();
    const size = wasm._tt_wav_size();
    document.body.dataset.wasmMs = (performance.now() - converting).toFixed(2);
    const lineAt = wasm._tt_line();
    $('progress-line').textContent = visible(wasm.HEAPU8.subarray(lineAt, lineAt + wasm._tt_line_size()));
    const name = wavName(file.name);
    const link = $('wav-download');
    player.pause();
    // The blob copies the file out of the WebAssembly memory: it stays valid
    // whatever the page converts or decodes next.
    pointLink(link, [wasm.HEAPU8.subarray(at, at + size)], name, 'audio/wav');
    player.src = link.href;
    link.textContent = `Download ${name} (${size.toLocaleString('en')} bytes)`;
    seconds = (size - 44) / RATE;
    document.body.dataset.convertMs = (performance.now() - started).toFixed(2);
    $('convert-result').hidden = false;
    const first = at + 44;
    wave.show(size - 44, (k) => (wasm.HEAPU8[first + k] - 120) / 120, RATE, sections(image), []);
    $('wav-legend').textContent = 'Blue: the leaders; green: the header block; ochre: the data block. Plus and minus zoom, down to single cycles.';
    const length = image.length > 19 ? image[18] | (image[19] << 8) : 0;
    if (file.size < PAYLOAD_AT + length) {
      say(`${file.name} may not be a program image: it has ${file.size.toLocaleString('en')} bytes, but its length field asks for ${length.toLocaleString('en')} bytes from offset 258. The WAV file holds what tapetone makes of it, the missing bytes as zero.`, 'warning');
    } else {
      say(`${name} is ready: ${seconds.toFixed(1)} seconds of tape.`);
    }
    updatePlayer();
  }

  return {convert};
}
