// Indicator computations checked against two independent libraries on one fixed 500-bar series.
import { ADX, ATR, BollingerBands, RSI, SMA } from 'trading-signals';
import { EMA as RefEMA, MACD as RefMACD } from 'technicalindicators';
import { describe, expect, it } from 'vitest';
import type { Candle } from '../src/core/bridge/types';
import { computeIndicator } from '../src/charts/indicators';
import { asNulls } from './support/indicatorsPlain';

/** A fixed random walk (a small linear congruential generator, so the series never changes). */
function fixedSeries(count: number): Candle[] {
  let seed = 20_240_501;
  const next = () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
    return seed / 2_147_483_648;
  };
  const out: Candle[] = [];
  let close = 100;
  for (let i = 0; i < count; i++) {
    const open = close;
    close = Math.max(1, open + (next() - 0.5) * 4);
    const high = Math.max(open, close) + next() * 2;
    const low = Math.min(open, close) - next() * 2;
    out.push({ time: 1_700_000_000 + i * 3600, open, high, low, close, volume: 1 + next() * 100 });
  }
  return out;
}

const candles = fixedSeries(500);
const closes = candles.map((c) => c.close);

type Values = Array<number | null | undefined>;

/** Both series have a value at the same bars, equal to 1e-9. */
function expectSame(ours: Values, reference: Values): void {
  const mismatches: string[] = [];
  for (let i = 0; i < candles.length; i++) {
    const a = ours[i] ?? null;
    const b = reference[i] ?? null;
    if (a === null || b === null) {
      if (a !== b) mismatches.push(`${i}: ${a} vs ${b}`);
    } else if (Math.abs(a - b) > 1e-9 * Math.max(1, Math.abs(b))) {
      mismatches.push(`${i}: ${a} vs ${b}`);
    }
  }
  expect(mismatches.slice(0, 5)).toEqual([]);
}

function plot(key: string, id?: string): Values {
  const { plots } = computeIndicator(key, candles, 3600);
  return asNulls((id ? plots.find((p) => p.id === id) : plots[0])!.values);
}

/** A trading-signals indicator fed bar by bar; null before its first result. */
function stream<T>(feed: (i: number) => T | null): Values {
  return candles.map((_, i) => {
    const v = feed(i);
    return typeof v === 'number' ? v : null;
  });
}

const hlc = (c: Candle) => ({ high: c.high, low: c.low, close: c.close });

describe('against trading-signals', () => {
  it.each([5, 20, 200])('SMA %i', (n) => {
    const ref = new SMA(n);
    expectSame(plot(`sma:${n}:close`), stream((i) => ref.update(closes[i]!, false)));
  });

  it.each([2, 14, 30])('RSI %i', (n) => {
    const ref = new RSI(n);
    expectSame(plot(`rsi:${n}:close`), stream((i) => ref.update(closes[i]!, false)));
  });

  it.each([[20, 2], [10, 1.5]])('Bollinger %i, %d', (n, k) => {
    const ref = new BollingerBands(n, k);
    const bands = candles.map((_, i) => ref.update(closes[i]!, false));
    for (const side of ['upper', 'middle', 'lower'] as const) {
      expectSame(plot(`bb:${n},${k}:close`, side), bands.map((b) => b?.[side] ?? null));
    }
  });

  it.each([14, 5])('ATR %i', (n) => {
    const ref = new ATR(n);
    expectSame(plot(`atr:${n}`), stream((i) => ref.update(hlc(candles[i]!), false)));
  });

  it.each([14, 7])('ADX and DMI %i', (n) => {
    const ref = new ADX(n);
    const pdi: Values = [];
    const mdi: Values = [];
    const adx = stream((i) => {
      const v = ref.update(hlc(candles[i]!), false);
      pdi.push(typeof ref.pdi === 'number' ? ref.pdi * 100 : null);
      mdi.push(typeof ref.mdi === 'number' ? ref.mdi * 100 : null);
      return v;
    });
    expectSame(plot(`adx:${n},${n}`, 'adx'), adx);
    expectSame(plot(`adx:${n},${n}`, 'plus'), pdi);
    expectSame(plot(`adx:${n},${n}`, 'minus'), mdi);
  });
});

describe('against technicalindicators', () => {
  const aligned = (list: Values, first: number): Values => [...new Array(first).fill(null), ...list];

  it.each([9, 20, 50])('EMA %i (seeded with the SMA)', (n) => {
    expectSame(plot(`ema:${n}:close`), aligned(RefEMA.calculate({ period: n, values: closes }), n - 1));
  });

  it.each([[12, 26, 9], [5, 35, 5]])('MACD %i, %i, %i', (fast, slow, signal) => {
    const ref = RefMACD.calculate({ values: closes, fastPeriod: fast, slowPeriod: slow, signalPeriod: signal, SimpleMAOscillator: false, SimpleMASignal: false });
    const key = `macd:${fast},${slow},${signal}:close`;
    expectSame(plot(key, 'macd'), aligned(ref.map((r) => r.MACD), slow - 1));
    expectSame(plot(key, 'signal'), aligned(ref.map((r) => r.signal), slow - 1));
    expectSame(plot(key, 'hist'), aligned(ref.map((r) => r.histogram), slow - 1));
  });
});
