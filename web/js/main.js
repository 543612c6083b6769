// The page's start: loads the WebAssembly part (emscripten's loader,
// tapetone.js, beside this folder) for the conversion, starts the decoder's
// worker, makes the page's parts over them and wires the controls to them.
// Anything chosen or dropped before the parts are ready waits for them. The
// body's data-ready says "true" once the page works. Until this module runs,
// the controls are off and the page says how to open it (a page opened from a
// file:// address never runs it: the browser refuses its modules there).
import createTapetone from '../tapetone.js';
import {$, say} from './common.js';
import {createConverter} from './convert.js';
import {createListener} from './listen.js';
import {createTakes} from './takes.js';
import {Wave} from './wave.js';

const wavWave = new Wave($('wav-wave'), $('wav-wave').previousElementSibling);
const recWave = new Wave($('recording-wave'), $('recording-wave').previousElementSibling);

$('no-start').remove();
for (const control of document.querySelectorAll('[data-until-start]')) control.disabled = false;

const parts = Promise.all([createTapetone(), createTakes(recWave)]).then(([wasm, takes]) =>
  ({converter: createConverter(wasm, wavWave), takes, listener: createListener(takes)}));

// A handler that waits for the page's parts, then calls `use(parts, ...args)`.
const when = (use) => async (...args) => use(await parts, ...args);

// Calls `handle(files)` for the files chosen in `input`.
function onFile(input, handle) {
  input.addEventListener('change', () => { if (input.files.length) handle([...input.files]); });
}

// Calls `handle(files)` for the files dropped on `zone`.
function onDrop(zone, handle) {
  zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    if (e.dataTransfer.files.length) handle([...e.dataTransfer.files]);
  });
}

// One image is converted at a time: the first of those given.
const convert = when((p, files) => p.converter.convert(files[0]));
const hear = when((p, files) => p.takes.hearFiles(files));
onFile($('image-input'), convert);
onDrop($('image-drop'), convert);
onFile($('recording-input'), hear);
onDrop($('recording-drop'), hear);
$('listen').addEventListener('click', when((p) => p.listener.toggle()));
$('save').addEventListener('click', when((p) => p.listener.save()));
$('clear').addEventListener('click', when((p) => {
  if (p.takes.busy) { say('Wait until the recording is heard, or stop listening, before clearing.', 'warning', 'recording'); return; }
  p.takes.clear();
  p.listener.forget();
  say('The table is empty: the next recording or Listen starts anew.', 'info', 'recording');
}));
parts.then(() => { document.body.dataset.ready = 'true'; }, (e) => say(`The page could not start: ${e.message}`, 'error'));
