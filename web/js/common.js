// What every part of the page shares: finding its elements, the one status
// message, and the texts for the eye (byte strings, addresses, times).

export const RATE = 44100;  // the WAV file's sample rate

// The element of the page with id `id`.
export const $ = (id) => document.getElementById(id);

// Shows `text` as the page's status message; `kind` is 'info', 'warning' or
// 'error'. It stands where the person is looking: under the controls of the
// part that speaks (`place`: 'image' for the conversion, 'recording' for the
// decoder, 'page' for the page itself), so that it moves no view. A warning
// or an error outside the view is brought just into it.
export function say(text, kind = 'info', place = 'page') {
  const m = $('message');
  const slot = document.querySelector(`[data-say="${place}"]`);
  if (slot && m.parentElement !== slot) slot.append(m);
  m.textContent = text;
  m.dataset.kind = kind;
  if (text && kind !== 'info') m.scrollIntoView({block: 'nearest'});
}

// A byte string for the eye: printable ASCII as it is, other bytes as '?'.
export function visible(bytes) {
  let s = '';
  for (const b of bytes) s += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '?';
  return s;
}

// Four upper-case hexadecimal digits.
export function hex4(v) {
  return v.toString(16).toUpperCase().padStart(4, '0');
}

// "M:SS" for a time in seconds (none below zero).
export function clock(seconds) {
  const s = Math.max(0, seconds);
  const m = Math.floor(s / 60);
  return `${m}:${String(Math.floor(s - 60 * m)).padStart(2, '0')}`;
}

// Points link `a` at a new file of `parts` (a blob of `type`) named `name`,
// letting go of the file it pointed at before.
export function pointLink(a, parts, name, type) {
  if (a.href.startsWith('blob:')) URL.revokeObjectURL(a.href);
  a.href = URL.createObjectURL(new Blob(parts, {type}));
  a.download = name;
}
