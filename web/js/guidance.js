// Listen's guidance above the level bar, from the first leader on: speed,
// polarity, level and what is being read; for two channels the azimuth meter;
// advice. Figures and words are the decoder's (one JSON object a block, the
// words of the command line's live line); the last ones stay between programs.
import {$, visible} from './common.js';

// The azimuth meter's scale either side of its middle (us): the largest delay
// between the channels that the decoder follows.
const SCALE_US = 500;

// The delay `us` (microseconds by which the right channel lags the left; null
// while not measured), while the decoder has not said it in words.
function delayText(us) {
  return us === null || us === undefined ? 'waiting for a leader to measure' : `${Math.round(us)} us`;
}

// What is being read, as the command line's live line says it:
// 'reading "GAME" 41%', 'leader of "GAME"', 'leader'.
export function readingText(h) {
  const name = h.name ? `"${visible(h.name).trimEnd()}"` : '';
  let text = h.data_leader ? `leader of ${name}` : name ? `reading ${name}` : h.block ? 'reading' : 'leader';
  if (h.percent >= 0 && !h.data_leader) text += ` ${h.percent}%`;
  return text;
}

export function createGuidance() {
  const box = $('guidance');
  const scale = $('azimuth-scale');
  let heard = false;   // a leader was heard in this Listen
  let polarity = 0;    // the last polarity known: 1 normal, -1 inverted

  // The needle `us` from the middle (the right channel late to its right),
  // `words` the decoder's for it.
  function place(us, words) {
    const known = us !== null && us !== undefined;
    const text = known && words ? words : delayText(us);
    scale.querySelector('.needle').style.left = `${50 + 50 * Math.max(-1, Math.min(1, known ? us / SCALE_US : 0))}%`;
    scale.dataset.measured = String(known);
    scale.setAttribute('aria-valuenow', String(known ? Math.round(us) : 0));
    scale.setAttribute('aria-valuetext', text);
    $('azimuth-text').textContent = text;
  }

  function start(channels) {
    heard = false;
    polarity = 0;
    box.hidden = false;
    box.dataset.state = 'waiting';
    $('live-figures').textContent = 'Waiting for a leader: play the tape.';
    $('azimuth').hidden = channels < 2;
    place(null);
    $('advice').replaceChildren();
  }

  function show(h, peak) {
    heard ||= Boolean(h.tone);
    if (!heard) return;
    if (h.polarity) polarity = h.polarity;
    box.dataset.state = h.tone ? 'tone' : 'quiet';
    const level = h.level > -120 ? `${h.level.toFixed(0)} dBFS` : peak > 0 ? `${Math.round(20 * Math.log10(peak))} dBFS` : 'silence';
    const figures = [`speed ${h.speed.toFixed(3)}×`, `polarity ${polarity ? (polarity > 0 ? 'normal' : 'inverted') : 'not known yet'}`, `level ${level}`];
    $('live-figures').textContent = `${h.tone ? readingText(h) : 'between programs'}: ${figures.join(' · ')}`;
    if (!$('azimuth').hidden && (h.tone || h.delay_us === null)) place(h.delay_us, h.azimuth);
    const advice = $('advice');
    const lines = h.tone ? h.advice || [] : [...advice.children].map((li) => li.textContent);
    if (lines.join('\n') !== [...advice.children].map((li) => li.textContent).join('\n')) {
      advice.replaceChildren(...lines.map((text) => Object.assign(document.createElement('li'), {textContent: text})));
    }
  }

  function stop() {
    box.dataset.state = 'stopped';
    if (!heard) box.hidden = true;
  }

  return {start, show, stop};
}
