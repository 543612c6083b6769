// Listen: the microphone or line input heard live as a take (echo cancellation,
// noise suppression and automatic gain off; both channels of a stereo input,
// which the decoder hears as it hears a stereo recording), through the audio
// worklet in tap.worklet.js, with a level meter; each program joins the table
// as it ends. While it listens, the waveform follows the signal (the programs
// marked as they are heard, the one being read as it is read) and the
// guidance above the level bar says what the decoder hears (guidance.js).
// What Listen hears is kept as 16-bit samples, exactly those the decoder
// heard, and Save offers the last Listen as a 16-bit WAV file of its channels
// at the input's rate, which the command line decodes to the same images.
//
// createListener(takes) gives toggle() (Listen, or Stop while listening),
// save() and forget() (Clear: nothing kept to save). The page's body says what
// share of the time the decoder (in its worker) took in data-listen-cost, and
// the channels heard in data-listen-channels.
import {$, clock, say} from './common.js';
import {createGuidance, readingText} from './guidance.js';

const WORKLET = new URL('tap.worklet.js', import.meta.url);

// A 16-bit WAV file of `channels` interleaved channels, of the sample blocks
// `blocks` (Int16Arrays) at `rate`.
function wavFile(blocks, rate, channels) {
  const bytes = 2 * blocks.reduce((sum, b) => sum + b.length, 0);
  const header = new DataView(new ArrayBuffer(44));
  const text = (at, s) => [...s].forEach((c, k) => header.setUint8(at + k, c.charCodeAt(0)));
  text(0, 'RIFF');
  header.setUint32(4, 36 + bytes, true);
  text(8, 'WAVEfmt ');
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);  // PCM
  header.setUint16(22, channels, true);
  header.setUint32(24, rate, true);
  header.setUint32(28, 2 * channels * rate, true);
  header.setUint16(32, 2 * channels, true);
  header.setUint16(34, 16, true);
  text(36, 'data');
  header.setUint32(40, bytes, true);
  return new Blob([header.buffer, ...blocks], {type: 'audio/wav'});
}

// The name of a Listen's take and of its saved file, from the time it began.
function takeName(when) {
  const two = (v) => String(v).padStart(2, '0');
  return `listen-${when.getFullYear()}${two(when.getMonth() + 1)}${two(when.getDate())}-` +
    `${two(when.getHours())}${two(when.getMinutes())}${two(when.getSeconds())}.wav`;
}

// Listen, its takes going to `takes`.
export function createListener(takes) {
  const guidance = createGuidance();
  // The Listen going on: {stream, context, rate, heard, busy, decoded, the
  // peak held and when, the program being read}.
  let live = null;
  let kept = null;  // the last Listen's samples: {name, rate, channels, blocks, frames, at}
  let saved = null;  // the URL of the file Save made last

  // The input in a form the decoder hears; the button says Stop.
  async function start() {
    if (takes.busy) { say('Wait until the recording is heard: the decoder hears one recording at a time.', 'warning', 'recording'); return; }
    if (!navigator.mediaDevices || !window.AudioWorkletNode) {
      say('Listening needs the page at an https:// address, or at http://localhost or http://127.0.0.1, in a browser with audio worklets.', 'error', 'recording');
      return;
    }
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: {ideal: 2}}});
    } catch (e) {
      say(`No input to listen to: ${e.message}`, 'error', 'recording');
      return;
    }
    const context = new AudioContext();
    const giveUp = (text) => {
      say(text, 'error', 'recording');
      stream.getTracks().forEach((t) => t.stop());
      context.close();
    };
    try {
      await context.audioWorklet.addModule(WORKLET);
    } catch (e) {
      giveUp(`The browser would not start listening: ${e.message}`);
      return;
    }
    const rate = context.sampleRate;
    const name = takeName(new Date());
    // Two channels where the input has them (a deck's two tracks), else one.
    const settings = stream.getAudioTracks()[0]?.getSettings?.() || {};
    const channels = settings.channelCount >= 2 ? 2 : 1;
    if (takes.busy) { giveUp('Wait until the recording is heard: the decoder hears one recording at a time.'); return; }
    if (!(await takes.begin(name, rate, channels, 'listen'))) {
      giveUp(`The input runs at ${rate} samples per second, which the decoder does not hear.`);
      return;
    }
    const source = context.createMediaStreamSource(stream);
    const tap = new AudioWorkletNode(context, 'tapetone-tap', {numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
      channelCount: channels, channelCountMode: 'explicit', channelInterpretation: 'discrete', processorOptions: {channels}});
    live = {stream, context, rate, heard: 0, busy: 0, decoded: 0, peak: 0, peakAt: 0, reading: null};
    // The first channel of what was heard, for the waveform: every block is as
    // long as the first.
    const at = (k) => {
      const size = recording.blocks[0].length / channels;
      return recording.blocks[Math.floor(k / size)][(k % size) * channels] / 32768;
    };
    kept = {name, rate, channels, blocks: [], frames: 0, at};
    const recording = kept;
    const state = live;
    guidance.start(channels);
    document.body.dataset.listenChannels = String(channels);
    // The decoder's time for each block it heard, on its own thread, and what
    // it hears now: the guidance, and the waveform up to the frames it heard.
    takes.fed = (frames, ms, now) => {
      state.busy += ms;
      state.decoded += frames;
      document.body.dataset.listenCost = (state.busy / (state.decoded / rate * 1000)).toFixed(4);
      if (!now || live !== state) return;
      const figures = JSON.parse(now);
      guidance.show(figures, state.peak);
      // The program being read is marked from where its tone began, or from
      // the end of the program heard last, until the decoder hands it on.
      if (!figures.tone) state.reading = null;
      else {
        const from = state.reading ? state.reading.from : Math.max(0, state.decoded - frames);
        state.reading = {from, what: readingText(figures)};
      }
      takes.follow(state.decoded, at, state.reading);
    };
    tap.port.onmessage = (e) => {
      if (!live || kept !== recording) return;
      const samples = e.data.samples;
      const frames = samples.length / channels;
      takes.feedPcm16(new Uint8Array(samples.buffer), frames, true);
      recording.blocks.push(samples);
      recording.frames += frames;
      live.heard += frames;
      const peak = Math.max(...e.data.peaks);
      // The peak held for a second, for the guidance's level until the decoder measures it.
      if (peak >= live.peak || live.heard - live.peakAt > rate) { live.peak = peak; live.peakAt = live.heard; }
      $('level').value = peak;
      $('save').disabled = false;
      $('listen-state').textContent = `Listening: ${clock(live.heard / rate)}`;
    };
    source.connect(tap);
    tap.connect(context.destination);
    const button = $('listen');
    button.textContent = 'Stop';
    button.setAttribute('aria-pressed', 'true');
    say('Listening: play the tape now.', 'info', 'recording');
  }

  // Ends the Listen: its last program is finished, its waveform shown.
  async function stop() {
    live.stream.getTracks().forEach((t) => t.stop());
    live.context.close();
    live = null;
    const finished = takes.finish();
    takes.fed = null;
    const button = $('listen');
    button.textContent = 'Listen';
    button.setAttribute('aria-pressed', 'false');
    $('level').value = 0;
    guidance.stop();
    const {text, damaged} = await finished;
    say(`Stopped listening: ${text}.`, damaged ? 'warning' : 'info', 'recording');
    takes.keepWave(kept.frames, {at: kept.at});
  }

  function toggle() {
    return live ? stop() : start();
  }

  // Offers what the last Listen heard (so far, while it goes on) as a WAV file.
  function save() {
    if (!kept || kept.frames === 0) return;
    if (saved) URL.revokeObjectURL(saved);
    saved = URL.createObjectURL(wavFile(kept.blocks, kept.rate, kept.channels));
    const a = document.createElement('a');
    a.href = saved;
    a.download = kept.name;
    a.hidden = true;
    document.body.append(a);
    a.click();
    a.remove();
    say(`${kept.name}: ${clock(kept.frames / kept.rate)} of what Listen heard, saved.`, 'info', 'recording');
  }

  // Nothing kept to save any more (once listening has stopped).
  function forget() {
    if (live) return;
    kept = null;
    $('save').disabled = true;
  }

  return {toggle, save, forget, get live() { return live !== null; }};
}
