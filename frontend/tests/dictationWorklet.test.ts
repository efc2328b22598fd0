import { describe, expect, it } from 'vitest';
import { createResampler, FRAME_SAMPLES, resampleBlock } from '../public/dictation-worklet.js';

interface Frame {
  pcm: Int16Array;
  level: number;
}

// Feeds `total` samples in audio blocks of 128 and collects the posted frames.
function run(sampleRate: number, total: number, sample: (i: number) => number): Frame[] {
  const state = createResampler(sampleRate);
  const frames: Frame[] = [];
  for (let start = 0; start < total; start += 128) {
    const block = new Float32Array(Math.min(128, total - start)).map((_, k) => sample(start + k));
    resampleBlock(state, block, (pcm: ArrayBuffer, level: number) => frames.push({ pcm: new Int16Array(pcm), level }));
  }
  return frames;
}

describe('dictation resampler', () => {
  it.each([
    // 48 kHz: ratio 3, one frame per 4,800 input samples.
    [48_000, 4_800 + 1, 1],
    [48_000, 48_000, 10],
    // 44.1 kHz: ratio 2.75625, frames still hold exactly 1,600 samples.
    [44_100, 44_100, 10],
    [44_100, 4_410, 1],
  ])('%d Hz, %d samples → %d frames of 1,600 samples (3,200 bytes)', (rate, total, count) => {
    const frames = run(rate, total, (i) => Math.sin(i / 10) * 0.5);
    expect(frames).toHaveLength(count);
    for (const f of frames) {
      expect(f.pcm.length).toBe(FRAME_SAMPLES);
      expect(f.pcm.buffer.byteLength).toBe(3_200);
    }
  });

  // A ramp stays a ramp: every output sample lies on the line through the input, also after
  // many blocks (a read position that slips at a block boundary shows up as an offset).
  it.each([48_000, 44_100])('interpolates linearly across block boundaries at %d Hz', (rate) => {
    const ratio = rate / 16_000;
    const frames = run(rate, Math.ceil(FRAME_SAMPLES * 3 * ratio) + 1, (i) => i / 100_000);
    expect(frames).toHaveLength(3);
    frames.forEach((frame, f) => {
      for (let j = 0; j < FRAME_SAMPLES; j += 97) {
        const position = (f * FRAME_SAMPLES + j) * ratio;
        expect(Math.abs((frame.pcm[j] ?? 0) - (position / 100_000) * 32_767)).toBeLessThan(1.5);
      }
    });
  });

  it('clips to the 16-bit range but counts unclipped values in the level', () => {
    const full = run(16_000, 1_601, (i) => (i % 2 === 0 ? 1 : -1))[0];
    expect(full?.pcm.slice(0, 4)).toEqual(new Int16Array([32_767, -32_768, 32_767, -32_768]));
    expect(full?.level).toBeCloseTo(1, 10);
    const loud = run(16_000, 1_601, () => 2)[0];
    expect(loud?.pcm[0]).toBe(32_767);
    expect(loud?.level).toBeCloseTo(2, 10);
  });

  it('silence gives all-zero frames at level 0, and 16 kHz input passes through unchanged', () => {
    const silent = run(48_000, 4_801, () => 0)[0];
    expect(silent?.level).toBe(0);
    expect(silent?.pcm.every((s) => s === 0)).toBe(true);
    const same = run(16_000, 1_601, (i) => ((i % 200) - 100) / 128)[0];
    expect(same?.pcm.slice(0, 3)).toEqual(new Int16Array([-25_600, -25_344, -25_088]));
  });

  it('ignores empty blocks', () => {
    const state = createResampler(48_000);
    resampleBlock(state, new Float32Array(0), () => {
      throw new Error('no frame expected');
    });
    expect(state.pending.length).toBe(0);
  });
});
