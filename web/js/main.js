// The page's start: loads the WebAssembly part (emscripten's loader,
// tapetone.js, beside this folder), makes the page's parts over it and wires
// the controls to them. Anything chosen or dropped before the part is ready
// waits for it. The body's data-ready says "true" once the page works.
import createTapetone from '../tapetone.js';
import {$, say} from './common.js';
import {createConverter} from './convert.js';
import {createListener} from './listen.js';
import {createTakes} from './takes.js';
import {Wave} from './wave.js';

const wavWave = new Wave($('wav-wave'), $('wav-wave').previousElementSibling);
const recWave = new Wave($('recording-wave'), $('recording-wave').previousElementSibling);

const parts = createTapetone().then((wasm) => {
  const takes = createTakes(wasm, recWave);
  return {converter: createConverter(wasm, wavWave), takes, listener: createListener(wasm, takes)};
});

// A handler that waits for the page's parts, then calls `use(parts, ...args)`.
const when = (use) => async (...args) => use(await parts, ...args);

// Calls `handle(file)` for a file chosen in `input`.
function onFile(input, handle) {
  input.addEventListener('change', () => { if (input.files[0]) handle(input.files[0]); });
}

// Calls `handle(file)` for a file dropped on `zone`.
function onDrop(zone, handle) {
  zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    if (e.dataTransfer.files[0]) handle(e.dataTransfer.files[0]);
  });
}

const convert = when((p, file) => p.converter.convert(file));
const hear = when((p, file) => p.takes.hearFile(file));
onFile($('image-input'), convert);
onDrop($('image-drop'), convert);
onFile($('recording-input'), hear);
onDrop($('recording-drop'), hear);
$('listen').addEventListener('click', when((p) => p.listener.toggle()));
$('save').addEventListener('click', when((p) => p.listener.save()));
$('clear').addEventListener('click', when((p) => {
  if (p.takes.busy) { say('Wait until the recording is heard, or stop listening, before clearing.', 'warning'); return; }
  p.takes.clear();
  p.listener.forget();
  say('The table is empty: the next recording or Listen starts anew.');
}));
parts.then(() => { document.body.dataset.ready = 'true'; }, (e) => say(`The page could not start: ${e.message}`, 'error'));
