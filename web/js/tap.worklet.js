// Listen's audio worklet: on the audio thread, it collects the first input
// channel in blocks of 4096 frames and posts each to the page as 16-bit
// samples (an Int16Array, the decoder's and the saved WAV file's form alike)
// with the block's peak level (0 to 1, before rounding); it outputs silence.

const BLOCK = 4096;

// A float sample (-1 to 1) as a 16-bit one, as a WAV file holds it.
function pcm16(v) {
  const s = Math.round(v * 32768);
  return s > 32767 ? 32767 : s < -32768 ? -32768 : s;
}

class Tap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Int16Array(BLOCK);
    this.filled = 0;
    this.peak = 0;
  }

  // Takes one render quantum of the input; keeps the node alive.
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (!channel) return true;
    for (let k = 0; k < channel.length; ++k) {
      const v = channel[k];
      this.block[this.filled++] = pcm16(v);
      const a = v < 0 ? -v : v;
      if (a > this.peak) this.peak = a;
      if (this.filled === BLOCK) {
        this.port.postMessage({samples: this.block, peak: this.peak}, [this.block.buffer]);
        this.block = new Int16Array(BLOCK);
        this.filled = 0;
        this.peak = 0;
      }
    }
    return true;
  }
}

registerProcessor('tapetone-tap', Tap);
