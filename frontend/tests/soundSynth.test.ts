// The synthesiser alone: a pure function from a recipe and a sample rate to samples.
import { describe, expect, it } from 'vitest';
import { RECIPES, SOUND_NAMES } from '../src/core/sounds/recipes';
import { envelope, PEAK, renderSound, soundLength } from '../src/core/sounds/synth';

const RATE = 44_100;
const peakOf = (s: Float32Array) => s.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

describe('synthesiser', () => {
  it('has 28 sounds, each rendered at most 0.89 at its peak, never silent, and the same every time', () => {
    expect(SOUND_NAMES).toHaveLength(28);
    for (const name of SOUND_NAMES) {
      const samples = renderSound(RECIPES[name], RATE);
      expect(samples.length, name).toBe(Math.ceil(soundLength(RECIPES[name]) * RATE));
      const peak = peakOf(samples);
      expect(peak, name).toBeLessThanOrEqual(PEAK + 1e-6);
      expect(peak, name).toBeGreaterThan(0.01);
      expect(samples.every(Number.isFinite), name).toBe(true);
      expect(renderSound(RECIPES[name], RATE), name).toEqual(samples);
    }
  });

  it('normalises only sounds that would clip', () => {
    const loud = { level: 5, notes: [{ t: 0, f: 440, d: 0.1 }] };
    expect(peakOf(renderSound(loud, RATE))).toBeCloseTo(PEAK, 5);
    const quiet = { level: 0.2, notes: [{ t: 0, f: 440, d: 0.1, tick: false }] };
    expect(peakOf(renderSound(quiet, RATE))).toBeLessThan(0.2 * 0.42 * 2);
  });

  it.each([
    ['tap: tick and a 45 ms glass note', 'tap', 0.045 + 0.02],
    ['killSwitchFlatten: the low sub ends last', 'killSwitchFlatten', 0.28 + 0.6 + 0.02],
    ['sentinelArmed: the long pad', 'sentinelArmed', 0.22 + 1.3 + 0.02],
  ] as const)('length of %s', (_what, name, seconds) => {
    expect(soundLength(RECIPES[name])).toBeCloseTo(seconds, 9);
  });

  it('places each note at its start: nothing before the first, sound right after', () => {
    const late = renderSound({ level: 0.5, notes: [{ t: 0.1, f: 880, d: 0.1, tick: false }] }, RATE);
    expect(peakOf(late.subarray(0, Math.round(0.1 * RATE)))).toBe(0);
    expect(peakOf(late.subarray(Math.round(0.1 * RATE), Math.round(0.12 * RATE)))).toBeGreaterThan(0.05);
  });

  it.each([
    [-0.001, 0],
    [0.1, 0],
    [0.0005, 0.5],
    [0.001, Math.exp(0) * 1],
    [0.05, Math.exp(-0.049 / 0.03)],
    [0.096, Math.exp(-0.095 / 0.03) * 0.5],
  ])('envelope(%f; attack 0.001, decay 0.03, length 0.1, release 0.008)', (time, value) => {
    expect(envelope(time, 0.001, 0.03, 0.1, 0.008)).toBeCloseTo(value, 9);
  });

  it('renders at another sample rate to the same length in seconds', () => {
    const samples = renderSound(RECIPES.notify, 48_000);
    expect(samples.length).toBe(Math.ceil(soundLength(RECIPES.notify) * 48_000));
    expect(peakOf(samples)).toBeLessThanOrEqual(PEAK + 1e-6);
  });
});
