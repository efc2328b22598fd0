// Chart signals: reading rules, the crossings on closed bars only, the walk through them and the store.
import { beforeEach, describe, expect, it } from 'vitest';
import type { Candle } from '../src/core/bridge/types';
import { generateSignals, parseSignalSpec, ruleLabel, signalStats, signalsForChart, type Signal } from '../src/charts/signals/signals';
import { useChartSignals } from '../src/charts/signals/store';
import { useSignalMarkers } from '../src/charts/signals/useSignalMarkers';
import { parseIndicatorKey } from '../src/charts/indicators';
import { renderHook } from '@testing-library/react';

const bars = (closes: number[], start = 1_714_000_000, step = 3600): Candle[] =>
  closes.map((close, i) => ({ time: start + i * step, open: close, high: close + 1, low: close - 1, close, volume: 1 }));

describe('reading a rule', () => {
  it.each([
    ['Golden Cross with params [200, 50]', { rule: 'Golden Cross', params: [200, 50] }, { rule: 'sma_cross', params: [50, 200] }, 'SMA 50 / 200'],
    ['rsi with levels out of order', { rule: 'rsi', params: [14, 80, 20] }, { rule: 'rsi', params: [14, 30, 70] }, 'RSI 14 (30 / 70)'],
    ['strategy when no rule', { strategy: 'ema-crossover' }, { rule: 'ema_cross', params: [9, 21] }, 'EMA 9 / 21'],
    ['negative and text params keep defaults', { rule: 'macd', params: [-1, 'x', 4.6] }, { rule: 'macd_cross', params: [12, 26, 5] }, 'MACD 12 26 5'],
    ['supertrend period at least 2', { rule: 'super trend', params: [1.2, 2.5] }, { rule: 'supertrend', params: [2, 2.5] }, 'Supertrend 2 2.5'],
    ['bb', { rule: 'BB' }, { rule: 'bollinger', params: [20, 2] }, 'Bollinger 20 2'],
  ])('%s', (_name, args, spec, label) => {
    const parsed = parseSignalSpec(args)!;
    expect(parsed).toEqual(spec);
    expect(ruleLabel(parsed)).toBe(label);
  });

  it.each([
    ['rsi', [5000], 'rsi:5000:close', (v: number[]) => `RSI ${v[0]} (30 / 70)`],
    ['macd_cross', [5000, 9000, 7000], 'macd:5000,9000,7000:close', (v: number[]) => `MACD ${v.join(' ')}`],
    ['supertrend', [5000, 900], 'supertrend:5000,900', (v: number[]) => `Supertrend ${v.join(' ')}`],
    ['bollinger', [5000, 0.001], 'bb:5000,0.001:close', (v: number[]) => `Bollinger ${v.join(' ')}`],
    ['ema_cross', [5000, 9000], 'ema:9000:close', (v: number[]) => `EMA ${v[0]} / ${v[0]}`],
  ] as const)('labels %s with the parameters the computation uses', (rule, params, key, label) => {
    const spec = parseSignalSpec({ rule, params })!;
    expect(ruleLabel(spec)).toBe(label(parseIndicatorKey(key)!.values));
  });

  it('refuses unknown rules and custom rules without a valid signal', () => {
    expect(parseSignalSpec({ rule: 'astrology' })).toBeNull();
    expect(parseSignalSpec({ rule: 'custom', signals: [{ time: 'soon', side: 'buy' }, { time: 1, side: 'hold' }] })).toBeNull();
    expect(parseSignalSpec(null)).toBeNull();
  });

  it('reads custom times through the chart time reader, sorts and keeps the first 2000', () => {
    const spec = parseSignalSpec({
      rule: 'custom', name: 'N'.repeat(60),
      signals: [
        { time: '2024-05-02 10:30', side: 'SELL', price: 10, label: 'x'.repeat(50) },
        { time: '2024-05-01', side: 'buy' },
        { time: 1_714_600_000_000, side: 'buy', price: 9 },
      ],
    })!;
    expect(spec.custom!.map((s) => s.time)).toEqual([1_714_521_600, 1_714_600_000, 1_714_645_800]);
    expect(spec.custom![2]!.label).toHaveLength(40);
    expect(spec.name).toHaveLength(48);
    expect(Number.isNaN(spec.custom![0]!.price)).toBe(true);
    const many = parseSignalSpec({ rule: 'custom', signals: Array.from({ length: 2500 }, (_, i) => ({ time: i + 1, side: 'buy' })) })!;
    expect(many.custom).toHaveLength(2000);
  });
});

describe('generating signals', () => {
  it('crosses the fast average over the slow one', () => {
    const closes = [10, 10, 10, 10, 12, 14, 16, 14, 10, 6, 4];
    const signals = generateSignals(bars(closes), parseSignalSpec({ rule: 'sma', params: [1, 3] })!);
    expect(signals.map((s) => s.side)).toEqual(['buy', 'sell']);
    expect(signals[0]!.price).toBe(12);
  });

  it('gives none on fewer than three bars and none past lastTime', () => {
    const spec = parseSignalSpec({ rule: 'sma', params: [1, 2] })!;
    expect(generateSignals(bars([1, 5]), spec)).toEqual([]);
    const candles = bars([10, 10, 10, 20]);
    expect(generateSignals(candles, spec, candles[2]!.time)).toEqual([]);
    expect(generateSignals(candles, spec)).toHaveLength(1);
  });

  it('on a 1h chart at 10:30 leaves the forming 10:00 bar out', () => {
    const start = Date.UTC(2024, 4, 1, 7) / 1000;
    const candles = bars([10, 10, 10, 20], start); // 07:00 .. 10:00
    const spec = parseSignalSpec({ rule: 'sma', params: [1, 2] })!;
    expect(signalsForChart(spec, candles, '1h', Date.UTC(2024, 4, 1, 10, 30))).toEqual([]);
    expect(signalsForChart(spec, candles, '1h', Date.UTC(2024, 4, 1, 11, 0))).toHaveLength(1);
  });

  it('moves custom signals to their bar and prices them from its close', () => {
    const candles = bars([10, 11, 12], Date.UTC(2024, 4, 1, 7) / 1000);
    const spec = parseSignalSpec({ rule: 'custom', signals: [{ time: '2024-05-01 08:20', side: 'buy' }] })!;
    expect(signalsForChart(spec, candles, '1h', Date.now())).toEqual([{ time: candles[1]!.time, side: 'buy', price: 11 }]);
  });
});

describe('the walk through signals', () => {
  const s = (side: 'buy' | 'sell', price: number, time = 0): Signal => ({ time, side, price });

  it('pairs a buy with the next sell only', () => {
    const stats = signalStats([s('buy', 100, 1), s('buy', 105, 2), s('sell', 110, 3), s('sell', 120, 4)]);
    expect(stats).toMatchObject({ signals: 4, buys: 2, sells: 2, round_trips: 1, wins: 1, win_rate_pct: 100, average_return_pct: 10, best_return_pct: 10, worst_return_pct: 10, first_time: 1 });
    expect(stats.last).toEqual(s('sell', 120, 4));
  });

  it('has no rates without round trips', () => {
    expect(signalStats([s('sell', 5)])).toMatchObject({ round_trips: 0, win_rate_pct: null, average_return_pct: null, first_time: 0 });
    expect(signalStats([])).toMatchObject({ signals: 0, first_time: null, last: null });
  });
});

describe('the signals store', () => {
  beforeEach(() => useChartSignals.setState(useChartSignals.getInitialState(), true));

  it.each([['BTC/USD', 'BTC/USDT'], ['btc-usdt', 'BTCUSDT'], ['ETHUSD', 'ETH/USDT']])('shows signals asked for %s on a %s chart, and tells the agent', (asked, charted) => {
    const closes = Array.from({ length: 60 }, (_, i) => 100 + 10 * Math.sin(i / 4));
    const id = useChartSignals.getState().show({ symbol: asked, spec: parseSignalSpec({ rule: 'ema_cross', fast: 3, slow: 8 })!, name: 'EMA' });
    const { result } = renderHook(() => useSignalMarkers(charted, '1h', bars(closes)));
    expect(result.current.length).toBeGreaterThan(0);
    expect(useChartSignals.getState().result).toMatchObject({ id, symbol: charted, bars: 60 });
  });

  it('numbers what it shows and ignores results of signals no longer shown', () => {
    const spec = parseSignalSpec({ rule: 'rsi' })!;
    const first = useChartSignals.getState().show({ symbol: 'BTC/USDT', spec, name: 'RSI' });
    const second = useChartSignals.getState().show({ symbol: 'BTC/USDT', spec, name: 'RSI' });
    expect([first, second]).toEqual([1, 2]);
    const result = { symbol: 'BTC/USDT', tf: '1h', stats: signalStats([]), recent: [], bars: 10 };
    useChartSignals.getState().publish({ ...result, id: first });
    expect(useChartSignals.getState().result).toBeNull();
    useChartSignals.getState().publish({ ...result, id: second });
    expect(useChartSignals.getState().result?.id).toBe(second);
    useChartSignals.getState().hide();
    expect(useChartSignals.getState()).toMatchObject({ active: null, result: null });
  });
});
