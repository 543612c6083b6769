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

// The WAV file's name as the command line gives it: the name less its last
// four bytes (of its UTF-8 form), plus ".wav".
function wavName(name) {
  const bytes = new TextEncoder().encode(name);
  const stem = bytes.length > 4 ? new TextDecoder().decode(bytes.subarray(0, bytes.length - 4)) : '';
  return stem + '.wav';
}

// The samples of each section of the last conversion's tape, for the
// waveform, as the conversion lays them out (tt_sections).
function sections(wasm) {
  const at = new Int32Array(wasm.HEAPU8.buffer, wasm._tt_sections(), 5);
  return [
    {from: 0, to: at[0], colour: '#35607f', what: 'leader'},
    {from: at[0], to: at[1], colour: '#2e7d46', what: 'header block'},
    {from: at[2], to: at[3], colour: '#35607f', what: 'leader'},
    {from: at[3], to: at[4], colour: '#7a6a20', what: 'data block'},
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
    if (player.paused) player.play().catch((e) => say(`The browser would not play: ${e.message}`, 'error', 'image'));
    else player.pause();
  });
  $('wav-stop').addEventListener('click', () => { player.pause(); player.currentTime = 0; updatePlayer(); wave.draw(); });
  $('wav-position').addEventListener('input', (e) => { player.currentTime = Number(e.target.value); updatePlayer(); wave.draw(); });

  // Converts `file` (the bytes of it that the conversion reads, as the
  // command line does) and offers the WAV file.
  async function convert(file) {
    const started = performance.now();
    say('', 'info', 'image');
    const image = new Uint8Array(await file.slice(0, wasm._tt_image_bytes()).arrayBuffer());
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
    wave.show(size - 44, (k) => (wasm.HEAPU8[first + k] - 120) / 120, RATE, sections(wasm), []);
    $('wav-legend').textContent = 'Blue: the leaders; green: the header block; ochre: the data block. Plus and minus zoom, down to single cycles.';
    const length = wasm._tt_image_length();
    const payloadAt = wasm._tt_payload_at();
    if (file.size < payloadAt + length) {
      say(`${file.name} may not be a program image: it has ${file.size.toLocaleString('en')} bytes, but its length field asks for ${length.toLocaleString('en')} bytes from offset ${payloadAt}. The WAV file holds what tapetone makes of it, the missing bytes as zero.`, 'warning', 'image');
    } else {
      say(`${name} is ready: ${seconds.toFixed(1)} seconds of tape.`, 'info', 'image');
    }
    updatePlayer();
  }

  return {convert};
}
