// The reading thread of a WAV file's samples: a worker of the decoder's worker
// that reads the bytes the decoder hears while the decoder hears those before
// them. The browser hands a file to a thread only when that thread asks for
// the next piece, so a thread that hears between its reads leaves the file
// unread meanwhile; here the reads follow one another with nothing between.
//
// Messages, from the decoder's worker:
//   {op: 'read', id, file, from, to, buffers}: reads bytes `from` to `to` of
//     `file` into `buffers` (ArrayBuffers, handed over), each filled whole
//     but the last, and hands each back filled as {id, buffer, n} (n bytes, 0
//     at the end: the buffer then comes back unused), or {id, failure} when
//     the file cannot be read (a file changed since it was chosen);
//   {op: 'give', buffer}: a buffer heard, to be filled again;
//   {op: 'stop'}: the read is given up (what it handed back before the stop
//     arrived still comes, under its id).
// A read waits for a buffer given back when it has none: at most the buffers
// given, and the slices being read and copied into them, are ever held,
// however long the file.

let free = [];
let wake = null;  // what a read waiting for a free buffer calls
let reading = 0;  // the number of the read going on; a read whose number is past stops

// The next free buffer, once there is one; null when the read is stopped.
function freeBuffer() {
  if (free.length) return Promise.resolve(free.shift());
  return new Promise((resolve) => { wake = resolve; });
}

// The file is read in slices, each a read of its own, not as one stream over
// the whole range: Chromium's byte stream of a file stops answering in a
// thread that has read a long file through it (the next read's first piece
// never comes, and no failure either), where a slice's read always settles,
// with its bytes or with the browser's reason. A slice is a buffer's worth, or
// SLICE bytes for small buffers, whose rest fills the buffers after it; the
// reads of the AHEAD slices after the one being copied are begun at once, so
// that the browser reads while the buffers wait to be heard and given back.
const SLICE = 1 << 20;
const AHEAD = 2;

async function read({id, file, from, to, buffers}) {
  const me = ++reading;
  free = buffers;
  wake = null;
  const size = Math.max(SLICE, ...buffers.map((b) => b.byteLength));
  let next = from;  // the first byte whose read is not begun yet
  const slices = [];  // the reads begun, in order
  const begin = () => {
    while (slices.length < AHEAD + 1 && next < to) {
      const end = Math.min(to, next + size);
      const slice = file.slice(next, end).arrayBuffer();
      slice.catch(() => {});  // a read given up may fail unheard; one awaited throws below
      slices.push(slice);
      next = end;
    }
  };
  let rest = new Uint8Array(0);  // bytes read and not yet handed back
  try {
    begin();
    for (;;) {
      const buffer = await freeBuffer();
      if (me !== reading || !buffer) break;
      const view = new Uint8Array(buffer);
      let n = 0;
      while (n < view.length && (rest.length || slices.length)) {
        if (rest.length === 0) {
          rest = new Uint8Array(await slices.shift());
          if (me !== reading) return;
          begin();
        }
        const k = Math.min(rest.length, view.length - n);
        view.set(rest.subarray(0, k), n);
        rest = rest.subarray(k);
        n += k;
      }
      postMessage({id, buffer, n}, [buffer]);
      if (n === 0) return;
    }
  } catch (e) {
    if (me === reading) postMessage({id, failure: e.message || String(e)});
  }
}

onmessage = (e) => {
  const m = e.data;
  if (m.op === 'read') {
    read(m);
  } else if (m.op === 'give') {
    if (wake) { const w = wake; wake = null; w(m.buffer); } else free.push(m.buffer);
  } else if (m.op === 'stop') {
    ++reading;
    if (wake) { const w = wake; wake = null; w(null); }
  }
};
