// Listen's audio worklet: on the audio thread, it collects the input's
// channels (one, or two interleaved: processorOptions.channels) in blocks of
// 4096 frames and posts each to the page as 16-bit samples (an Int16Array, the
// decoder's and the saved WAV file's form alike) with the block's peak level
// (0 to 1, before rounding) of each channel; it outputs silence.

const BLOCK = 4096;

// A float sample (-1 to 1) as a 16-bit one, as a WAV file holds it.
function pcm16(v) {
  const s = Math.round(v * 32768);
  return s > 32767 ? 32767 : s < -32768 ? -32768 : s;
}

class Tap extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.channels = Math.min(2, Math.max(1, options?.processorOptions?.channels || 1));
    this.block = new Int16Array(BLOCK * this.channels);
    this.filled = 0;  // frames in the block
    this.peaks = new Float32Array(this.channels);
  }

  // Takes one render quantum of the input; keeps the node alive. A channel
  // the input lacks (a stereo input that turned mono) is taken as silence.
  process(inputs) {
    const input = inputs[0];
    if (!input || !input[0]) return true;
    const n = this.channels;
    for (let k = 0; k < input[0].length; ++k) {
      for (let c = 0; c < n; ++c) {
        const v = input[c] ? input[c][k] : 0;
        this.block[this.filled * n + c] = pcm16(v);
        const a = v < 0 ? -v : v;
        if (a > this.peaks[c]) this.peaks[c] = a;
      }
      if (++this.filled === BLOCK) {
        this.port.postMessage({samples: this.block, peaks: this.peaks}, [this.block.buffer]);
        this.block = new Int16Array(BLOCK * n);
        this.filled = 0;
        this.peaks = new Float32Array(n);
      }
    }
    return true;
  }
}

registerProcessor('tapetone-tap', Tap);
