// Audio worklet of live dictation: microphone samples at the device rate in, 16 kHz signed 16-bit
// mono frames of 100 ms out, each with the frame's loudness. Served from the page's own origin so
// the content security policy admits it. The resampler is exported for tests and for pages
// without audio worklets; worklet scopes ignore exports.

export const TARGET_RATE = 16000;
export const FRAME_SAMPLES = 1600;

export function createResampler(sampleRate) {
  return {
    ratio: sampleRate / TARGET_RATE,
    pos: 0,
    pending: new Float32Array(0),
    out: new Int16Array(FRAME_SAMPLES),
    outLen: 0,
    sumSq: 0,
  };
}

// Linear interpolation needs the sample after the read position, so the last input sample of a
// block stays pending for the next one: nothing is lost between blocks.
export function resampleBlock(state, input, post) {
  const buf = new Float32Array(state.pending.length + input.length);
  buf.set(state.pending, 0);
  buf.set(input, state.pending.length);
  let p = state.pos;
  while (p + 1 < buf.length) {
    const i = Math.floor(p);
    const f = p - i;
    const v = buf[i] * (1 - f) + buf[i + 1] * f;
    state.sumSq += v * v;
    const s = v < -1 ? -1 : v > 1 ? 1 : v;
    state.out[state.outLen] = Math.trunc(s < 0 ? s * 32768 : s * 32767);
    state.outLen += 1;
    if (state.outLen === FRAME_SAMPLES) {
      const level = Math.sqrt(state.sumSq / FRAME_SAMPLES);
      post(state.out.slice().buffer, level);
      state.outLen = 0;
      state.sumSq = 0;
    }
    p += state.ratio;
  }
  // With more than one input sample per output sample, p can step past the end of the block;
  // the read position then carries over into the next block instead of being cut back to its start.
  const keepFrom = Math.min(Math.floor(p), buf.length);
  state.pending = buf.subarray(keepFrom);
  state.pos = p - keepFrom;
}

if (typeof AudioWorkletProcessor !== 'undefined' && typeof registerProcessor === 'function') {
  class DictationTap extends AudioWorkletProcessor {
    constructor() {
      super();
      // `sampleRate` is the audio context's rate, a global of the worklet scope.
      this.state = createResampler(sampleRate);
    }

    process(inputs) {
      const channel = inputs[0] && inputs[0][0];
      if (!channel || channel.length === 0) return true;
      resampleBlock(this.state, channel, (pcm, level) => this.port.postMessage({ pcm, level }, [pcm]));
      return true;
    }
  }
  registerProcessor('dictation-tap', DictationTap);
}
