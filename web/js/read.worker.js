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
// given are ever held, however long the file.

let free = [];
let wake = null;  // what a read waiting for a free buffer calls
let reading = 0;  // the number of the read going on; a read whose number is past stops

// The next free buffer, once there is one; null when the read is stopped.
function freeBuffer() {
  if (free.length) return Promise.resolve(free.shift());
  return new Promise((resolve) => { wake = resolve; });
}

// Fills `buffer` from `reader` (a byte reader, which reads into the buffer
// itself) as far as the stream goes; gives {buffer, n}.
async function fill(reader, buffer) {
  let n = 0;
  while (n < buffer.byteLength) {
    const {done, value} = await reader.read(new Uint8Array(buffer, n));
    // A byte reader hands back the memory it filled as a new buffer.
    if (value) buffer = value.buffer;
    if (done) break;
    n += value.byteLength;
  }
  return {buffer, n};
}

async function read({id, file, from, to, buffers}) {
  const me = ++reading;
  free = buffers;
  wake = null;
  let reader = null;
  try {
    reader = file.slice(from, to).stream().getReader({mode: 'byob'});
    for (;;) {
      const buffer = await freeBuffer();
      if (me !== reading || !buffer) break;
      const got = await fill(reader, buffer);
      if (me !== reading) break;
      postMessage({id, ...got}, [got.buffer]);
      if (got.n === 0) return;
    }
    reader.cancel().catch(() => {});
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
