// Indicator keys, parsers, list edits, labels, warm-up and readings, and the computations no
// reference library covers, on small hand-worked tables.
import { describe, expect, it } from 'vitest';
import type { Candle } from '../src/core/bridge/types';
import {
  addIndicator, computeIndicator, indicatorLabel, indicatorMatches, indicatorReadings, indicatorWarmup, parseIndicator,
  formatReading, parseIndicatorKey, parseIndicatorList, pivotPeriod, removeIndicators, volumeProfile, INDICATORS, indicatorKey,
} from '../src/charts/indicators';

const bar = (time: number, open: number, high: number, low: number, close: number, volume?: number): Candle =>
  volume === undefined ? { time, open, high, low, close } : { time, open, high, low, close, volume };

// Five hourly bars used by several tables.
const five: Candle[] = [
  bar(0, 9, 10, 8, 9), bar(3600, 10, 12, 9, 11), bar(7200, 11, 14, 10, 13), bar(10_800, 13, 13, 11, 12), bar(14_400, 12, 15, 12, 14),
];

function values(key: string, candles: Candle[], id?: string, barSeconds = 3600) {
  const { plots } = computeIndicator(key, candles, barSeconds);
  const plot = id ? plots.find((p) => p.id === id) : plots[0];
  return plot!.values.map((v) => (v === null ? null : Math.round(v * 1e6) / 1e6));
}

const r = (v: number) => Math.round(v * 1e6) / 1e6;

describe('keys', () => {
  it('lists 16 kinds', () => {
    expect(INDICATORS.map((d) => d.kind)).toEqual([
      'sma', 'ema', 'vwap', 'supertrend', 'ichimoku', 'pivots', 'bb', 'keltner', 'donchian', 'atr', 'volume', 'vprofile', 'rsi', 'macd', 'stoch', 'adx',
    ]);
  });

  it.each([
    ['sma:5000:close', 'sma:1000:close'], ['bb:20,2.567', 'bb:20,2.57:close'], ['rsi:14:median', 'rsi:14:close'], ['vwap:', 'vwap::hlc3'],
    ['pivots', 'pivots::classic'], ['volume', 'volume:0'], ['atr:14', 'atr:14'], ['macd', 'macd:12,26,9:close'], ['sma:0.4', 'sma:1:close'],
    ['supertrend:10,0.01', 'supertrend:10,0.1'], ['rsi:abc', 'rsi:14:close'], ['ichimoku:9,26', 'ichimoku:9,26,52,26'],
    ['stoch:14,3,3', 'stoch:14,3,3'], ['vprofile:2,70', 'vprofile:4,70'],
  ])('%s normalises to %s', (input, key) => {
    const spec = parseIndicatorKey(input);
    expect(spec && indicatorKey(spec)).toBe(key);
  });

  it.each([
    ['EMA 50', 'ema:50:close'], ['Bollinger Bands 20 2.5', 'bb:20,2.5:close'], ['RSI(7) on hl2', 'rsi:7:hl2'], ['MA 200', 'sma:200:close'],
    ['sma20', 'sma:20:close'], ['EMA-21', 'ema:21:close'], ['macd 8,21,5', 'macd:8,21,5:close'], ['Volume Profile', 'vprofile:24,70'],
    ['average true range 10', 'atr:10'], ['Stochastic Oscillator', 'stoch:14,3,3'], ['ADX / DMI', 'adx:14,14'],
    ['pivot points fibonacci', 'pivots::fibonacci'], ['Ichimoku Cloud', 'ichimoku:9,26,52,26'], ['keltner channels 20 1.5 14 hlc3', 'keltner:20,1.5,14:hlc3'],
    ['show me the DC 55', 'donchian:55'], ['vol', 'volume:0'], ['nothing here', null], ['', null], ['42', null],
  ])('parseIndicator(%j) is %j', (text, key) => {
    expect(parseIndicator(text)).toBe(key);
  });

  it('reads objects by name and aliased parameters', () => {
    expect(parseIndicator({ type: 'Bollinger', length: 30, StdDev: '2,5', src: 'hl2' })).toBe('bb:30,2.5:hl2');
    expect(parseIndicator({ indicator: 'EMA 50' })).toBe('ema:50:close');
    expect(parseIndicator({ name: 'ichimoku', tenkan: 7, kijun: 22, senkou_b: 44, offset: 22 })).toBe('ichimoku:7,22,44,22');
    expect(parseIndicator({ kind: 'pivots', pivot_type: 'woodie' })).toBe('pivots::woodie');
    expect(parseIndicator({ kind: 'rsi', source: 'median' })).toBe('rsi:14:close');
    expect(parseIndicator({ period: 5 })).toBeNull();
  });

  it('gives the bare kind or only what was given with the bare flag', () => {
    expect(parseIndicator('sma', true)).toBe('sma');
    expect(parseIndicator('RSI', true)).toBe('rsi');
    expect(parseIndicator('sma:50', true)).toBe('sma:50');
    expect(parseIndicator('EMA 50', true)).toBe('ema:50');
    expect(parseIndicator('rsi:14:hl2', true)).toBe('rsi:14:hl2');
  });

  it.each([
    ['MA 200, RSI', ['sma:200:close', 'rsi:14:close']],
    ['MA 200 and RSI', ['sma:200:close']],
    ['macd 8,21,5', ['macd:8,21,5:close']],
    ['ema 9; ema 9 | bb', ['ema:9:close', 'bb:20,2:close']],
    [['rsi', { type: 'sma', period: 50 }, 'junk'], ['rsi:14:close', 'sma:50:close']],
  ])('the list %j gives %j', (list, keys) => {
    expect(parseIndicatorList(list)).toEqual(keys);
  });

  it('keeps at most 20 distinct keys', () => {
    expect(parseIndicatorList(Array.from({ length: 30 }, (_, i) => `sma ${i + 1}`))).toHaveLength(20);
  });

  it('adds and removes keys as the kinds allow', () => {
    expect(addIndicator(['ema:20:close'], 'ema:50:close')).toEqual(['ema:20:close', 'ema:50:close']);
    expect(addIndicator(['sma:20:close', 'rsi:14:close', 'atr:14'], 'rsi:7:close')).toEqual(['sma:20:close', 'rsi:7:close', 'atr:14']);
    expect(addIndicator(['rsi:14:close'], 'rsi:14:close')).toEqual(['rsi:14:close']);
    const keys = ['sma:20:close', 'sma:50:close', 'sma:50:hl2', 'ema:50:close'];
    expect(removeIndicators(keys, ['sma'])).toEqual(['ema:50:close']);
    expect(removeIndicators(keys, ['sma:50'])).toEqual(['sma:20:close', 'ema:50:close']);
    expect(removeIndicators(keys, ['sma:50:hl2'])).toEqual(['sma:20:close', 'sma:50:close', 'ema:50:close']);
    expect(indicatorMatches('sma:50:close', 'ema')).toBe(false);
  });

  it.each([
    ['ema:50:close', 'EMA 50'], ['rsi:14:hl2', 'RSI 14 hl2'], ['volume:0', 'Volume'], ['volume:20', 'Volume 20'],
    ['vwap::hlc3', 'VWAP'], ['pivots::camarilla', 'Pivot Points camarilla'], ['bb:20,2:close', 'Bollinger Bands 20 2'],
  ])('label of %s is %s', (key, label) => {
    expect(indicatorLabel(key)).toBe(label);
  });

  it('uses the short names in the legend for BB, KC, DC and VP', () => {
    expect(['bb:20,2:close', 'keltner:20,2,10:close', 'donchian:20', 'vprofile:24,70', 'rsi:14:close'].map((k) => indicatorLabel(k, true)))
      .toEqual(['BB 20 2', 'KC 20 2 10', 'DC 20', 'VP 24 70', 'RSI 14']);
  });

  it.each([
    [['macd:12,26,9:close'], 35], [['ichimoku:9,26,52,26'], 78], [['stoch:14,3,3'], 20], [['adx:14,14'], 28], [['keltner:20,2,30:close'], 30],
    [['pivots::classic', 'vwap::hlc3', 'volume:0', 'vprofile:24,70'], 0], [['sma:20:close', 'rsi:14:close'], 21], [[], 0],
  ])('warm-up of %j is %i', (keys, bars) => {
    expect(indicatorWarmup(keys)).toBe(bars);
  });
});

describe('hand-worked computations', () => {
  it('VWAP restarts every UTC day and skips bars without volume', () => {
    const day = 86_400;
    const candles = [bar(day - 7200, 2, 3, 1, 2, 1), bar(day - 3600, 5, 6, 3, 6, 2), bar(day - 1800, 6, 6, 6, 6), bar(day, 9, 10, 8, 9, 5), bar(day + 3600, 9, 12, 12, 12, 5)];
    expect(values('vwap::hlc3', candles)).toEqual([2, 4, null, 9, 10.5]);
    expect(values('vwap::hlc3', candles.map(({ volume: _v, ...c }) => c)).every((v) => v === null)).toBe(true);
  });

  it('ADX counts neither direction on a bar whose up move equals its down move', () => {
    // Each bar reaches 1 higher and 1 lower than the one before: every move is a tie.
    const ties = Array.from({ length: 8 }, (_, i) => bar(i * 3600, 10, 11 + i, 9 - i, 10));
    expect(values('adx:2,2', ties, 'plus').slice(2)).toEqual([0, 0, 0, 0, 0, 0]);
    expect(values('adx:2,2', ties, 'minus').slice(2)).toEqual([0, 0, 0, 0, 0, 0]);
    expect(values('adx:2,2', ties, 'adx').at(-1)).toBe(0);
    // One bar that breaks the tie upwards counts only as an up move.
    const broken = [...ties.slice(0, 4), bar(4 * 3600, 10, 16, 6, 10)];
    expect(values('adx:2,2', broken, 'plus').at(-1)).toBeGreaterThan(0);
    expect(values('adx:2,2', broken, 'minus').at(-1)).toBe(0);
  });

  it('Stochastic smooths %K and averages %D; a flat range reads 50', () => {
    expect(values('stoch:3,2,2', five, 'k')).toEqual([null, null, null, r((250 / 3 + 60) / 2), 70]);
    expect(values('stoch:3,2,2', five, 'd')).toEqual([null, null, null, null, r(((250 / 3 + 60) / 2 + 70) / 2)]);
    const flat = [0, 1, 2].map((i) => bar(i * 60, 5, 5, 5, 5));
    expect(values('stoch:2,1,1', flat, 'k')).toEqual([null, 50, 50]);
  });

  it('Donchian takes the extremes over the period', () => {
    expect(values('donchian:3', five, 'upper')).toEqual([null, null, 14, 14, 15]);
    expect(values('donchian:3', five, 'lower')).toEqual([null, null, 8, 9, 10]);
    expect(values('donchian:3', five, 'middle')).toEqual([null, null, 11, 11.5, 12.5]);
  });

  it('Ichimoku shifts the spans forward and the lagging line back by displacement − 1', () => {
    const key = 'ichimoku:1,2,3,3';
    expect(values(key, five, 'conversion')).toEqual([9, 10.5, 12, 12, 13.5]);
    expect(values(key, five, 'base')).toEqual([null, 10, 11.5, 12, 13]);
    expect(values(key, five, 'spanA')).toEqual([null, null, null, 10.25, 11.75, 12, 13.25]);
    expect(values(key, five, 'spanB')).toEqual([null, null, null, null, 11, 11.5, 12.5]);
    expect(values(key, five, 'lagging')).toEqual([13, 12, 14, null, null]);
  });

  it('Keltner is the EMA ± multiplier × ATR', () => {
    expect(values('keltner:2,2,2:close', five, 'middle')).toEqual([null, 10, 12, 12, r(40 / 3)]);
    expect(values('keltner:2,2,2:close', five, 'upper')).toEqual([null, 15, 18.5, 17.25, r(40 / 3 + 5.625)]);
    expect(values('keltner:2,2,2:close', five, 'lower')).toEqual([null, 5, 5.5, 6.75, r(40 / 3 - 5.625)]);
  });

  it('Supertrend ratchets its band and turns down when the close breaks the lower band', () => {
    const candles = [...five, bar(18_000, 14, 11, 9, 9.5)];
    expect(values('supertrend:2,1', candles, 'up')).toEqual([null, 8, 8.75, 9.375, 10.6875, null]);
    expect(values('supertrend:2,1', candles, 'down')).toEqual([null, null, null, null, null, 13.90625]);
  });

  describe('pivot points', () => {
    const minute15 = 900;
    const day = 86_400;
    const candles = [bar(0, 10, 12, 9, 11), bar(minute15, 11, 13, 10, 12), bar(day, 12.5, 14, 12, 13), bar(day + minute15, 13, 13, 13, 13)];
    const p = 34 / 3;
    it.each([
      ['classic', [13 + 2 * (p - 9), p + 4, 2 * p - 9, p, 2 * p - 13, p - 4, 9 - 2 * (13 - p)]],
      ['fibonacci', [p + 4, p + 0.618 * 4, p + 0.382 * 4, p, p - 0.382 * 4, p - 0.618 * 4, p - 4]],
      ['camarilla', [12 + 4.4 / 4, 12 + 4.4 / 6, 12 + 4.4 / 12, p, 12 - 4.4 / 12, 12 - 4.4 / 6, 12 - 4.4 / 4]],
      ['woodie', [18.5, 15.75, 14.5, 11.75, 10.5, 7.75, 6.5]],
    ])('%s levels come from the previous day, none in the first', (type, levels) => {
      const { plots } = computeIndicator(`pivots::${type}`, candles, minute15);
      expect(plots.map((pl) => pl.name)).toEqual(['R3', 'R2', 'R1', 'P', 'S1', 'S2', 'S3']);
      expect(plots.map((pl) => [pl.values[0], pl.values[1]])).toEqual(levels.map(() => [null, null]));
      plots.forEach((pl, k) => {
        expect(pl.values[2]).toBeCloseTo(levels[k]!, 9);
        expect(pl.values[3]).toBeCloseTo(levels[k]!, 9);
      });
      expect(plots.map((pl) => pl.dashed ?? false)).toEqual([true, true, true, false, true, true, true]);
    });

    it.each([
      ['15m bars use days', 900, 86_400 * 3 + 5, 3],
      ['1h bars use weeks from Monday', 3600, 86_400 * 4, 1],
      ['1h bars: Sunday is the week before', 3600, 86_400 * 3, 0],
      ['1d bars use months', 86_400, Date.UTC(2024, 4, 31) / 1000, 2024 * 12 + 4],
      ['1w bars use years', 604_800, Date.UTC(2024, 4, 31) / 1000, 2024],
    ])('%s', (_name, seconds, time, period) => {
      expect(pivotPeriod(time, seconds)).toBe(period);
    });
  });

  it('volume profile: point of control, value area grown towards the larger neighbour, the upper on ties', () => {
    const spread = volumeProfile([bar(0, 0, 4, 0, 4, 8), bar(60, 8, 8, 4, 4, 4), bar(120, 1, 1, 1, 1, 6)], 4, 70)!;
    expect(spread.rows.map((row) => [row.low, row.high, row.up, row.down])).toEqual([[0, 2, 10, 0], [2, 4, 4, 0], [4, 6, 0, 2], [6, 8, 0, 2]]);
    expect([spread.poc, spread.valueLow, spread.valueHigh]).toEqual([0, 0, 1]);
    const tie = volumeProfile([bar(0, 0, 2, 0, 1, 2), bar(60, 2, 4, 2, 3, 5), bar(120, 4, 6, 4, 5, 2)], 3, 70)!;
    expect([tie.poc, tie.valueLow, tie.valueHigh]).toEqual([1, 1, 2]);
    expect(volumeProfile([bar(0, 1, 1, 1, 1)], 24, 70)).toBeNull();
    expect(volumeProfile([bar(0, 5, 5, 5, 5, 3)], 24, 70)!.rows).toHaveLength(1);
  });

  it('RSI of a rising and of a constant series is 100', () => {
    const rising = Array.from({ length: 20 }, (_, i) => bar(i * 60, i + 1, i + 1, i + 1, i + 1));
    const flat = Array.from({ length: 20 }, (_, i) => bar(i * 60, 5, 5, 5, 5));
    expect(values('rsi:14:close', rising).slice(14)).toEqual(new Array(6).fill(100));
    expect(values('rsi:14:close', flat).slice(14)).toEqual(new Array(6).fill(100));
    expect(values('rsi:14:close', rising).slice(0, 14).every((v) => v === null)).toBe(true);
  });

  it('colours the volume bars by direction and draws SMA 200 wider', () => {
    const { plots, volumeScale } = computeIndicator('volume:2', [bar(0, 1, 2, 0, 2, 3), bar(60, 2, 2, 0, 1, 5), bar(120, 1, 1, 1, 1)], 60);
    expect(volumeScale).toBe(true);
    expect(plots[0]!.values).toEqual([3, 5, null]);
    expect(plots[0]!.colors).toEqual(['rgba(8,153,129,0.35)', 'rgba(242,54,69,0.35)', 'rgba(8,153,129,0.35)']);
    expect(plots[1]!.values).toEqual([null, 4, null]);
    expect(computeIndicator('sma:200:close', [], 60).plots[0]!.width).toBe(2);
    expect(computeIndicator('sma:199:close', [], 60).plots[0]!.width).toBe(1);
  });
});

describe('readings', () => {
  const rising = Array.from({ length: 30 }, (_, i) => bar(i * 3600, 100 + i, 101 + i, 99 + i, 100.5 + i, 10));

  it('says when there are not enough bars, and nothing under two candles', () => {
    expect(indicatorReadings(rising.slice(0, 10), ['sma:20:close'], 3600)).toEqual(['SMA 20 = not enough bars']);
    expect(indicatorReadings(rising.slice(0, 1), ['sma:20:close'], 3600)).toEqual([]);
  });

  it('reads each kind in its own form', () => {
    const last = { ...rising[29]!, volume: 30 };
    const candles = [...rising.slice(0, 29), last];
    const out = indicatorReadings(candles, ['rsi:14:close', 'sma:5:close', 'macd:3,5,2:close', 'volume:0', 'supertrend:10,3', 'ichimoku:2,3,4,3'], 3600);
    expect(out[0]).toBe('RSI 14 = 100.0');
    expect(out[1]).toBe('SMA 5 = 127.5000');
    // Line, signal and histogram in that order (a steady rise takes the line to about 1).
    expect(out[2]).toMatch(/^MACD 3 5 2: MACD [\d.]+, Signal [\d.]+, Histogram [-\d.e]+$/);
    expect(out[3]).toBe('Volume: last bar 30.0000, 3.00x its 20-bar average');
    expect(out[4]).toMatch(/^Supertrend 10 3 = 1\d\d\.\d{4} \(up trend, price above\)$/);
    expect(out[5]).toMatch(/^Ichimoku Cloud 2 3 4 3: conversion 1\d\d\.\d{4}, base 1\d\d\.\d{4}, cloud now 1\d\d\.\d{4} to 1\d\d\.\d{4}$/);
  });

  it.each([[1234.5678, '1234.57'], [-1500, '-1500.00'], [12.345678, '12.3457'], [1, '1.0000'], [0.000123456, '0.00012346'], [NaN, '?'], ['x', '?']])(
    'formats %s as %s', (value, text) => {
      expect(formatReading(value)).toBe(text);
    },
  );

  it('reads the volume profile over the last 150 bars', () => {
    const [reading] = indicatorReadings(rising, ['vprofile:4,70'], 3600);
    // 99 to 130 in rows of 7.75: 72.5, 77.5, 77.5, 72.5; the area grows up on both ties.
    expect(reading).toBe('Volume Profile (visible range) 4 70 (last 150 bars): point of control 110.6250, value area 106.7500 to 130.0000');
  });
});
