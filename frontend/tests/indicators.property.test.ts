// Every indicator over typed arrays equals the plain bar-by-bar computation (tests/support) on
// random series: random parameters and options, bars with and without volume, flat stretches,
// price levels from cents to 100,000, and series long enough for the running sums to be taken afresh.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { Candle } from '../src/core/bridge/types';
import { computeIndicator, indicatorKey, INDICATORS, normalizeIndicator, withIndicator } from '../src/charts/indicators';
import { asNulls, computeIndicatorPlain } from './support/indicatorsPlain';

fc.configureGlobal({ seed: Number(process.env.FAST_CHECK_SEED ?? 20261216), numRuns: Number(process.env.FC_RUNS ?? 60) });

const KINDS = INDICATORS.map((d) => d.kind).filter((k) => k !== 'vprofile');

/** A random walk of `count` bars from a seed; `flat` bars in a row repeat the price, some lack volume. */
function series(count: number, seed: number, level: number, barSeconds: number): Candle[] {
  let s = seed >>> 0 || 1;
  const next = () => {
    s = (Math.imul(s, 1_664_525) + 1_013_904_223) >>> 0;
    return s / 2 ** 32;
  };
  const out: Candle[] = [];
  let close = level;
  for (let i = 0; i < count; i++) {
    const open = close;
    const flat = next() < 0.05;
    close = flat ? open : Math.max(level / 100, open * (1 + (next() - 0.5) * 0.02));
    const high = flat ? open : Math.max(open, close) * (1 + next() * 0.005);
    const low = flat ? open : Math.min(open, close) * (1 - next() * 0.005);
    const bar: Candle = { time: 1_700_000_000 + i * barSeconds, open, high, low, close };
    if (next() > 0.03) bar.volume = flat ? 0 : next() * 1000;
    out.push(bar);
  }
  return out;
}

/** Same missing bars, and values equal to 1e-9 of their size (at least 1). */
function sameValues(fast: ArrayLike<number>, plain: ArrayLike<number | null>): string | null {
  if (fast.length !== plain.length) return `length ${fast.length} vs ${plain.length}`;
  const ours = asNulls(fast);
  for (let i = 0; i < ours.length; i++) {
    const a = ours[i] ?? null;
    const b = plain[i] ?? null;
    if (a === null || b === null) {
      if (a !== b) return `bar ${i}: ${a} vs ${b}`;
    } else if (!(Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b)))) {
      return `bar ${i}: ${a} vs ${b}`;
    }
  }
  return null;
}

const spec = fc.constantFrom(...KINDS).chain((kind) => {
  const def = INDICATORS.find((d) => d.kind === kind)!;
  // Mostly short periods, so the random series are long against them; now and then the whole range.
  const params = def.params.map((p) => fc.oneof(
    { weight: 4, arbitrary: fc.integer({ min: Math.ceil(p.min), max: Math.max(Math.ceil(p.min), Math.min(p.max, 60)) }) },
    { weight: 1, arbitrary: p.decimal ? fc.double({ min: p.min, max: p.max, noNaN: true }) : fc.integer({ min: p.min, max: p.max }) },
  ));
  const option = def.option ? fc.constantFrom(...def.option.choices) : fc.constant(undefined);
  return fc.tuple(fc.tuple(...params), option).map(([values, opt]) => indicatorKey(normalizeIndicator(kind, values as number[], opt)!));
});

describe('indicators over typed arrays against the plain computation', () => {
  it('gives the same plots, values and colours for every kind on random series', () => {
    const input = fc.record({
      key: spec,
      count: fc.oneof(fc.integer({ min: 0, max: 8 }), fc.integer({ min: 9, max: 700 })),
      seed: fc.integer(),
      level: fc.constantFrom(0.05, 1, 100, 30_000, 100_000),
      barSeconds: fc.constantFrom(60, 900, 3600, 86_400, 604_800),
    });
    fc.assert(fc.property(input, ({ key, count, seed, level, barSeconds }) => {
      const candles = series(count, seed, level, barSeconds);
      const fast = computeIndicator(key, candles, barSeconds);
      const plain = computeIndicatorPlain(key, candles, barSeconds);
      expect(fast.plots.map((p) => [p.id, p.name, p.color, p.style, p.width, p.dashed])).toEqual(plain.plots.map((p) => [p.id, p.name, p.color, p.style, p.width, p.dashed]));
      expect([fast.guides, fast.volumeScale]).toEqual([plain.guides, plain.volumeScale]);
      fast.plots.forEach((plot, k) => {
        expect(sameValues(plot.values, plain.plots[k]!.values), `${key} ${plot.id}`).toBeNull();
        expect(plot.colors).toEqual(plain.plots[k]!.colors);
      });
      // The same through lent arrays, read while lent.
      withIndicator(key, candles, barSeconds, (lent) => {
        expect(lent.plots.map((p) => p.id)).toEqual(plain.plots.map((p) => p.id));
        lent.plots.forEach((plot, k) => {
          expect(sameValues(plot.values, plain.plots[k]!.values), `${key} ${plot.id} lent`).toBeNull();
          expect(plot.colors).toEqual(plain.plots[k]!.colors);
        });
      });
    }));
  });

  // Long runs take their running sums afresh every few thousand bars; the deviation keeps its own.
  it.each(['sma:20:close', 'bb:20,2:close', 'bb:1000,2.5:hlc3', 'bb:1,2:close', 'keltner:50,2,10:close', 'stoch:14,3,3', 'volume:50', 'ichimoku:9,26,52,26', 'ichimoku:7,30,60,1'])('%s over 12,000 bars', (key) => {
    const candles = series(12_000, 7, 90_000, 60);
    const fast = computeIndicator(key, candles, 60);
    const plain = computeIndicatorPlain(key, candles, 60);
    fast.plots.forEach((plot, k) => expect(sameValues(plot.values, plain.plots[k]!.values), plot.id).toBeNull());
  });
  // A window that went flat right after a large move: its sliding sum cancels to almost nothing,
  // and the rounding of the cancelled terms would show in the square root.
  it.each([
    ['bb:2,1:close', 23, 0, 100],
  ] as const)('%s over %i bars of seed %i at %d matches after a flat stretch', (key, count, seed, level) => {
    const candles = series(count, seed, level, 60);
    const fast = computeIndicator(key, candles, 60);
    const plain = computeIndicatorPlain(key, candles, 60);
    fast.plots.forEach((plot, k) => expect(sameValues(plot.values, plain.plots[k]!.values), plot.id).toBeNull());
  });

  // The steps between candles and plots reuse arrays from call to call; what a call returns must
  // stay as it was while later calls run over other lengths, and no two plots may share memory.
  it('keeps every result it returned whole while later calls run over longer and shorter series', () => {
    const keys = INDICATORS.map((d) => d.kind).filter((k) => k !== 'vprofile').flatMap((kind) => {
      const def = INDICATORS.find((d) => d.kind === kind)!;
      return [indicatorKey(normalizeIndicator(kind, def.params.map((p) => p.default))!), indicatorKey(normalizeIndicator(kind, def.params.map((p) => Math.max(p.min, Math.ceil(p.default / 3))))!)];
    });
    const runs = [[600, 3, 100], [900, 4, 30_000], [40, 5, 1], [600, 6, 0.05]].map(([count, seed, level]) => series(count!, seed!, level!, 900));
    const kept = runs.flatMap((candles) => keys.map((key) => ({ key, candles, result: computeIndicator(key, candles, 900) })));
    const buffers = new Set<ArrayBufferLike>();
    for (const { key, candles, result } of kept) {
      const plain = computeIndicatorPlain(key, candles, 900);
      result.plots.forEach((plot, k) => {
        expect(sameValues(plot.values, plain.plots[k]!.values), `${key} ${plot.id} over ${candles.length}`).toBeNull();
        expect(buffers.has(plot.values.buffer), `${key} ${plot.id} shares memory`).toBe(false);
        buffers.add(plot.values.buffer);
      });
    }
  });

  // Lent arrays are reused from call to call: a result that is kept must never be one of them,
  // and a computation inside a reader must not write over the arrays the reader holds.
  it('keeps kept results and a reader\'s lent plots whole while lent computations run over other lengths', () => {
    const keys = ['ichimoku:9,26,52,26', 'macd:12,26,9:close', 'pivots::classic', 'volume:5', 'adx:14,14', 'bb:20,2:close', 'donchian:20', 'stoch:14,3,3'];
    const runs = [[600, 3, 100], [900, 4, 30_000], [40, 5, 1], [600, 6, 0.05]].map(([count, seed, level]) => series(count!, seed!, level!, 900));
    const lentMemory = new Set<ArrayBufferLike>();
    const kept: Array<{ key: string; candles: Candle[]; result: ReturnType<typeof computeIndicator> }> = [];
    for (const candles of runs) {
      for (const key of keys) {
        withIndicator(key, candles, 900, (outer) => {
          outer.plots.forEach((plot) => lentMemory.add(plot.values.buffer));
          const before = outer.plots.map((plot) => [Array.from(plot.values), plot.colors && [...plot.colors]]);
          // Inside the reader: a kept result and another lent computation over other candles.
          kept.push({ key, candles, result: computeIndicator(key, candles, 900) });
          const other = runs[(runs.indexOf(candles) + 1) % runs.length]!;
          withIndicator(key, other, 900, (inner) => {
            const plain = computeIndicatorPlain(key, other, 900);
            inner.plots.forEach((plot, k) => expect(sameValues(plot.values, plain.plots[k]!.values), `${key} ${plot.id} inside a reader`).toBeNull());
          });
          expect(outer.plots.map((plot) => [Array.from(plot.values), plot.colors && [...plot.colors]]), `${key} lent over ${candles.length}`).toEqual(before);
        });
      }
    }
    for (const { key, candles, result } of kept) {
      const plain = computeIndicatorPlain(key, candles, 900);
      result.plots.forEach((plot, k) => {
        expect(sameValues(plot.values, plain.plots[k]!.values), `${key} ${plot.id} kept over ${candles.length}`).toBeNull();
        expect(lentMemory.has(plot.values.buffer), `${key} ${plot.id} kept in lent memory`).toBe(false);
        expect(plot.colors).toEqual(plain.plots[k]!.colors);
      });
    }
  });
});
