// The pane's series over time (refresh merge, growth cap, pages, live bar), its settings and types.
import { beforeEach, describe, expect, it } from 'vitest';
import type { Candle } from '../src/core/bridge/types';
import {
  applyLivePrice, heikinAshi, mergeRefresh, paneTimeframe, prependPage, priceDecimals, refreshPeriodMs, seriesPrecision, formatVolume,
} from '../src/charts/pane/data';
import { loadPaneSettings, loadWorkstation, paneSettingsKey, parseChartType, savePaneSettings } from '../src/charts/pane/settings';
import { addCompare, removeCompare } from '../src/charts/stage/focus';
import { priceLinesFor, sameInstrument } from '../src/charts/pane/priceLines';

const H = 3600;
const bar = (time: number, close: number): Candle => ({ time, open: close, high: close + 1, low: close - 1, close, volume: 5 });
const run = (n: number, start = 0) => Array.from({ length: n }, (_, i) => bar((start + i) * H, 100 + i));

describe('refresh periods', () => {
  it.each([['1h', 60_000], ['1m', 15_000], ['5m', 60_000], ['15m', 60_000], ['1d', 60_000], ['30s', null], ['1s', null]])('%s', (tf, ms) => {
    expect(refreshPeriodMs(tf)).toBe(ms);
  });
});

describe('the live last bar', () => {
  const eight = Date.UTC(2024, 4, 1, 8) / 1000;
  const last = { time: eight, open: 100, high: 101, low: 99, close: 100 };

  it.each([
    ['12 % away is ignored', 112, Date.UTC(2024, 4, 1, 8, 30), { kind: 'ignore' }],
    ['not positive is ignored', 0, Date.UTC(2024, 4, 1, 8, 30), { kind: 'ignore' }],
    ['inside the bar updates it', 102, Date.UTC(2024, 4, 1, 8, 30), { kind: 'update', bar: { ...last, high: 102, close: 102 } }],
    ['at 10:00:05 a 10:00 bar opens at the last close', 98, Date.UTC(2024, 4, 1, 10, 0, 5),
      { kind: 'append', bar: { time: eight + 2 * H, open: 100, high: 100, low: 98, close: 98, volume: 0 } }],
  ] as const)('%s', (_name, price, t, expected) => {
    expect(applyLivePrice(last, price, t, '1h')).toEqual(expected);
  });

  it('starts the month that holds the tick on 1M', () => {
    const jan = Date.UTC(2024, 0, 1) / 1000;
    const change = applyLivePrice({ time: jan, open: 1, high: 1, low: 1, close: 1 }, 1.01, Date.UTC(2024, 2, 15), '1M');
    expect(change).toMatchObject({ kind: 'append', bar: { time: Date.UTC(2024, 2, 1) / 1000 } });
  });

  it('ignores prices without a last bar', () => {
    expect(applyLivePrice(undefined, 1, 0, '1h')).toEqual({ kind: 'ignore' });
  });
});

describe('refreshing, capping and paging', () => {
  it('replaces a bar of the same time and appends newer ones', () => {
    const { candles } = mergeRefresh(run(3), [bar(0, 1), bar(2 * H, 7), bar(3 * H, 8)], 2000, 0);
    expect(candles.map((c) => c.close)).toEqual([100, 101, 7, 8]);
  });

  it('caps live growth but never drops bars paged in or in view', () => {
    expect(mergeRefresh(run(2000), [bar(2000 * H, 1)], 2000, 2000).dropped).toBe(1);
    expect(mergeRefresh(run(2000), [bar(2000 * H, 1)], 2000, 0).dropped).toBe(0);
    const held = mergeRefresh(run(2500), [bar(2500 * H, 1)], 2500, 10);
    expect(held.dropped).toBe(1);
    expect(held.candles).toHaveLength(2500);
  });

  it('prepends only older bars, and a page with none older ends paging', () => {
    const page = prependPage(run(3, 10), [...run(5, 7)]);
    expect(page.added).toBe(3);
    expect(page.candles.map((c) => c.time / H)).toEqual([7, 8, 9, 10, 11, 12]);
    expect(prependPage(run(3, 10), run(3, 10)).added).toBe(0);
  });
});

describe('chart types and formats', () => {
  it('makes Heikin-Ashi bars from the previous HA bar', () => {
    const ha = heikinAshi([{ time: 0, open: 10, high: 14, low: 8, close: 12 }, { time: 1, open: 12, high: 16, low: 11, close: 15 }]);
    expect(ha[0]).toMatchObject({ open: 11, close: 11, high: 14, low: 8 });
    expect(ha[1]).toMatchObject({ open: 11, close: 13.5, high: 16, low: 11 });
  });

  it.each([[0.000123, 7], [25_000, 2], [150, 3], [0, 2], [1.5, 5]])('price decimals of %s', (x, d) => {
    expect(priceDecimals(x)).toBe(d);
  });

  it('takes the precision from the closes', () => {
    expect(seriesPrecision([bar(0, 65000), bar(1, 65000.5)])).toBe(2);
    expect(seriesPrecision([bar(0, 1.23456)])).toBe(5);
    expect(seriesPrecision([bar(0, 0.000123)])).toBe(7);
  });

  it.each([[2_500_000_000, '2.50B'], [150_000_000, '150M'], [1234, '1.23K'], [12.345, '12.35'], [undefined, '-']])('volume %s', (v, text) => {
    expect(formatVolume(v)).toBe(text);
  });

  it.each([['Heikin-Ashi', 'heikin_ashi'], ['OHLC', 'bars'], ['mountain', 'area'], ['close', 'line'], ['Candle Stick', 'candles'], ['pie', null]])('type word %s', (w, t) => {
    expect(parseChartType(w)).toBe(t);
  });

  it('moves a second timeframe to 1m on a venue without seconds', () => {
    expect(paneTimeframe('1s', false)).toBe('1m');
    expect(paneTimeframe('1s', true)).toBe('1s');
    expect(paneTimeframe('4h', false)).toBe('4h');
  });
});

describe('compared symbols', () => {
  it('adds up to five in upper case, skips the pane\'s own and duplicates, and removes all', () => {
    expect(addCompare([], ['eth/usdt', 'BTCUSDT', 'ETHUSDT'], 'BTC/USDT')).toEqual(['ETH/USDT']);
    const five = addCompare([], ['A', 'B', 'C', 'D', 'E']);
    expect(addCompare(five, ['F'])).toEqual(five);
    expect(removeCompare(five, ['b'])).toEqual(['A', 'C', 'D', 'E']);
    expect(removeCompare(five, ['ALL'])).toEqual([]);
  });
});

describe('pane settings', () => {
  beforeEach(() => localStorage.clear());

  it('defaults a full pane to volume and a compact one to none', () => {
    expect(loadPaneSettings('ws-0', '1h', false)).toEqual({ tf: '1h', indicators: ['volume:0'], chartType: 'candles', compare: [], sessions: false, indicatorsStored: false });
    expect(loadPaneSettings('dashboard', '15m', true).indicators).toEqual([]);
  });

  it('reads what was stored and normalises it; bad values fall back', () => {
    savePaneSettings('ws-1', { tf: '4h', indicators: ['sma:5000:close'], chartType: 'line', compare: ['ETH/USDT'], sessions: true });
    expect(loadPaneSettings('ws-1', '1h', false)).toMatchObject({ tf: '4h', indicators: ['sma:1000:close'], chartType: 'line', compare: ['ETH/USDT'], sessions: true });
    localStorage.setItem(paneSettingsKey('ws-2'), JSON.stringify({ tf: '7m', chartType: 'pie', sessions: 'yes', compare: 'ETH' }));
    expect(loadPaneSettings('ws-2', '15m', false)).toMatchObject({ tf: '15m', chartType: 'candles', sessions: false, compare: [] });
    localStorage.setItem(paneSettingsKey('ws-3'), '{not json');
    expect(loadPaneSettings('ws-3', '1d', false).tf).toBe('1d');
    localStorage.setItem('orbeline.chart-workstation.v1', JSON.stringify({ layout: '9', symbols: ['ETH/USDT', 3] }));
    expect(loadWorkstation()).toEqual({ layout: '1', symbols: ['ETH/USDT', null, null, null] });
  });
});

describe('order and position lines', () => {
  const fmt = (p: number) => p.toFixed(2);

  it('treats a USDT pair and its swap as one instrument', () => {
    expect(sameInstrument('BTC/USDT', 'BTCUSDT-SWAP')).toBe(true);
    expect(sameInstrument('BTC/USDT', 'ETH/USDT')).toBe(false);
  });

  it('labels orders, conditionals and positions, leaving out an SL an order already shows', () => {
    const lines = priceLinesFor(
      'BTC/USDT',
      [{ id: 'o1', symbol: 'BTCUSDT', side: 'buy', type: 'LIMIT', price: 60000, qty: 0.1 }, { id: 'x-sl', symbol: 'BTCUSDT', side: 'sell', type: 'STOP_MARKET', trigger_price: 55000 }],
      [{ symbol: 'BTC/USDT', kind: 'trailing_stop', trigger_price: 58000 }],
      [{ symbol: 'BTC/USDT', entry_price: 62000, qty: 0.2, stop_loss: 55000, take_profit: 70000 }, { symbol: 'ETH/USDT', entry_price: 3000 }],
      fmt,
    );
    expect(lines.map((l) => [l.title, l.color])).toEqual([
      ['LIMIT BUY @ $60000.00 (0.1)', '#22c55e'],
      ['STOP LOSS @ $55000.00', '#f87171'],
      ['TRAILING STOP @ $58000.00', '#a855f7'],
      ['ENTRY @ $62000.00 (0.2)', '#38bdf8'],
      ['TP @ $70000.00', '#34d399'],
    ]);
  });
});
