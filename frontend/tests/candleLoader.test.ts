// The candle loader against the fake venues and the fake backend as real HTTP servers: which
// requests it makes, how it merges and finishes what comes back, and the order of its sources.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend, type FakeCandle } from './support/fakeBackend';
import { marketHosts, startFakeMarkets, type FakeMarketsServer } from './support/fakeMarkets';
import type { Candle } from '../src/core/bridge/types';

type Loader = typeof import('../src/charts/candles');
type ChartCard = typeof import('../src/core/bridge/chartCard');

let backend: FakeBackend;
let venues: FakeMarketsServer;
let loader: Loader;
let chartCard: ChartCard;

const HOUR = 3600;
// 2024-05-01 12:30 UTC, half an hour into a bar.
const NOW_S = 1_714_566_600;
const NOW_MS = NOW_S * 1000;

/** `count` bars of `step` seconds, the last one starting at or before `last`. */
function bars(count: number, step: number, last = Math.floor(NOW_S / step) * step, from = 100): FakeCandle[] {
  return Array.from({ length: count }, (_, i) => {
    const time = last - (count - 1 - i) * step;
    const open = from + i;
    return { time, open, high: open + 2, low: open - 1, close: open + 1, volume: 1 };
  });
}

const hourly = bars(3000, HOUR);

async function scene({ markets = {}, status = {}, backendMarkets = {}, accountCandles = {}, routes = [] }: {
  markets?: object; status?: Record<string, number>; backendMarkets?: object; accountCandles?: object; routes?: unknown[];
} = {}): Promise<void> {
  await fetch(`${venues.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ markets, status }) });
  await fetch(`${venues.url}/__fake/reset`, { method: 'POST' });
  await backend.scenario({ routes, markets: backendMarkets, accountCandles });
}

type Call = Record<string, string | null | undefined>;
const venueCalls = (): Call[] => venues.requests().map((r) => ({ venue: r.venue, path: r.path, ...r.query }));
const backendCalls = (): Call[] => backend.requests().filter((r) => r.kind === 'http').map((r) => ({ path: r.path, ...r.query }));

function ascendingUnique(list: Candle[]): boolean {
  return list.every((c, i) => i === 0 || c.time > list[i - 1]!.time);
}

beforeAll(async () => {
  backend = await startFakeBackend();
  venues = await startFakeMarkets();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url, hosts: marketHosts(venues.url) };
  vi.resetModules();
  loader = await import('../src/charts/candles');
  chartCard = await import('../src/core/bridge/chartCard');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await Promise.all([backend.close(), venues.close()]);
});

beforeEach(() => {
  // Only the clock is fixed: requests and their time-outs run for real.
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW_MS);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('helpers', () => {
  it.each([
    ['3m', 'coinbase', '1m'], ['4h', 'coinbase', '2h'], ['1w', 'kraken', '1d'], ['1M', 'coinbase', '1d'], ['1s', 'kraken', null],
    ['12h', 'kraken', '4h'], ['1s', 'binance', '1s'], ['1s', 'binanceus', null], ['15s', 'binance', '1s'], ['3m', 'kraken', '1m'],
  ])('baseFor(%s) on %s is %s', (tf, feed, base) => {
    expect(loader.baseFor(tf, loader.nativeFor(feed)!)).toBe(base);
  });

  it.each([
    ['GATE', 'gateio'], ['gateio', 'gateio'], ['gate.io', 'gateio'], ['oanda', null], ['', 'binance'], [' Binance-US ', 'binanceus'],
    ['binanceusdm', 'binance-futures'], ['binance_futures', 'binance-futures'], ['MEXC', 'mexc'], ['binance-coinm', null],
  ])('cryptoFeedFor(%j) is %s', (venue, feed) => {
    expect(loader.cryptoFeedFor(venue)).toBe(feed);
  });

  it('offers second bars only where the feed is Binance spot', () => {
    expect(['binance', 'BINANCE', 'binanceus', 'coinbase', 'oanda'].map(loader.supportsSeconds)).toEqual([true, true, false, false, false]);
    expect(loader.nativeFor('nope')).toBeUndefined();
  });

  it.each([
    ['2 h 59 min ahead is shifted back 3 h', 2 * HOUR + 59 * 60, 3 * HOUR],
    ['90 s ahead is left alone', 90, 0],
    ['15 h ahead is left alone', 15 * HOUR, 0],
    ['5 h 31 min ahead is shifted back 5 h 30 min', 5 * HOUR + 31 * 60, 5 * HOUR + 1800],
    ['behind now is left alone', -2 * HOUR, 0],
  ])('fixClockOffset: %s', (_name, ahead, shift) => {
    const list = bars(3, HOUR, NOW_S + ahead);
    expect(loader.fixClockOffset(list, NOW_MS).map((c) => c.time)).toEqual(list.map((c) => c.time - shift));
  });

  const today = bars(6, HOUR);
  const lone = (ahead: number) => bars(1, HOUR, NOW_S + ahead, 1);
  it.each([
    ['one bar 3 h ahead of bars up to now', [...today, ...lone(3 * HOUR)], 0],
    ['two bars ahead 10 h apart', [...today, ...lone(3 * HOUR), ...lone(13 * HOUR)], 0],
    ['one bar 5 h ahead after a single bar of now', [...today.slice(-1), ...lone(5 * HOUR)], 0],
    // A zone one step ahead: only the newest bar is past now, right after the one before it.
    ['a whole series 1 h ahead', bars(6, HOUR, NOW_S + HOUR), HOUR],
    // A market that opened after a pause: the bars past now follow each other at the step.
    ['two bars 9 h ahead after a night', [...bars(4, HOUR, NOW_S - 20 * HOUR), ...bars(2, HOUR, NOW_S + 9 * HOUR)], 9 * HOUR],
  ])('fixClockOffset: %s', (_name, list, shift) => {
    expect(loader.fixClockOffset(list, NOW_MS).map((c) => c.time)).toEqual(list.map((c) => c.time - shift));
  });
});

describe('Binance feeds', () => {
  it('asks one page of the default 500 bars without an end time for 1h', async () => {
    await scene({ markets: { binance: { BTCUSDT: { candles: hourly } } } });
    const result = await loader.loadCandles({ exchange: 'binance', symbol: 'BTC/USD', tf: '1h' });
    expect(venueCalls()).toEqual([{ venue: 'binance', path: '/api/v3/klines', symbol: 'BTCUSDT', interval: '1h', limit: '500' }]);
    expect(result.source).toBe('binance');
    expect(result.pageable).toBe(true);
    expect(result.candles).toHaveLength(500);
    expect(result.candles.at(-1)).toEqual(hourly.at(-1));
  });

  it('asks three pages ending now, now − 1000 h and now − 2000 h for 2500 bars, merged without duplicates', async () => {
    await scene({ markets: { binance: { BTCUSDT: { candles: hourly } } } });
    const result = await loader.loadCandles({ exchange: 'binance', symbol: 'BTCUSDT', tf: '1h', limit: 2500 });
    const calls = venueCalls().sort((a, b) => Number(b.endTime ?? Infinity) - Number(a.endTime ?? Infinity));
    expect(calls.map((c) => [c.limit, c.endTime])).toEqual([
      ['1000', undefined], ['1000', String(NOW_MS - 1000 * HOUR * 1000)], ['1000', String(NOW_MS - 2000 * HOUR * 1000)],
    ]);
    expect(result.candles).toHaveLength(2500);
    expect(ascendingUnique(result.candles)).toBe(true);
    expect(result.candles.at(-1)!.time).toBe(hourly.at(-1)!.time);
  });

  it('pages older bars ending one millisecond before the bar that holds the end time', async () => {
    await scene({ markets: { binance: { BTCUSDT: { candles: hourly } } } });
    const barStart = hourly.at(-10)!.time;
    const result = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1h', limit: 5, endTimeMs: (barStart + 1234) * 1000 });
    expect(venueCalls()).toEqual([{ venue: 'binance', path: '/api/v3/klines', symbol: 'BTCUSDT', interval: '1h', limit: '5', endTime: String(barStart * 1000 - 1) }]);
    expect(result.candles.map((c) => c.time)).toEqual(hourly.slice(-15, -10).map((c) => c.time));
  });

  it('builds 15s bars from 1s, asking fifteen times the bars', async () => {
    await scene({ markets: { binance: { ETHUSDT: { candles: bars(45, 1, NOW_S + 14) } } } });
    const result = await loader.loadCandles({ exchange: 'Binance', symbol: 'ETH', tf: '15s', limit: 3 });
    expect(venueCalls()).toEqual([{ venue: 'binance', path: '/api/v3/klines', symbol: 'ETHUSDT', interval: '1s', limit: '45' }]);
    expect(result.source).toBe('binance');
    expect(result.candles.map((c) => c.time)).toEqual([NOW_S - 30, NOW_S - 15, NOW_S]);
    expect(result.candles[0]).toMatchObject({ open: 100, high: 116, low: 99, close: 115, volume: 15 });
  });

  it('reads Binance.US from its own host, 1s not being native there', async () => {
    await scene({ markets: { binanceus: { ETHUSDT: { candles: hourly.slice(-2) } } } });
    expect((await loader.loadCandles({ exchange: 'binance_us', symbol: 'ETH', tf: '1s' })).source).toBe('unavailable');
    const result = await loader.loadCandles({ exchange: 'binance_us', symbol: 'ETH', tf: '1h', limit: 2 });
    expect(venueCalls()).toEqual([{ venue: 'binanceus', path: '/api/v3/klines', symbol: 'ETHUSDT', interval: '1h', limit: '2' }]);
    expect(result.candles).toEqual(hourly.slice(-2));
  });

  it('reads the futures klines from their own host', async () => {
    await scene({ markets: { 'binance-futures': { BTCUSDT: { candles: hourly.slice(-3) } } } });
    const result = await loader.loadCandles({ exchange: 'binanceusdm', symbol: 'BTC/USDT', tf: '1h', limit: 3 });
    expect(venueCalls()).toEqual([{ venue: 'binance-futures', path: '/fapi/v1/klines', symbol: 'BTCUSDT', interval: '1h', limit: '3' }]);
    expect(result).toMatchObject({ source: 'binance-futures', pageable: true });
    expect(result.candles).toEqual(hourly.slice(-3));
  });

  it('shifts a source 2 h 59 min ahead back by 3 h', async () => {
    const ahead = bars(3, HOUR, NOW_S + 2 * HOUR + 59 * 60);
    await scene({ markets: { binance: { BTCUSDT: { candles: ahead } } } });
    const result = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1h', limit: 3 });
    expect(result.candles.map((c) => c.time)).toEqual(ahead.map((c) => c.time - 3 * HOUR));
  });

  it('falls back to the backend proxy when the spot venue fails, and never for Binance.US', async () => {
    await scene({ status: { binance: 503, binanceus: 503 }, backendMarkets: { binance: { BTCUSDT: { candles: hourly.slice(-4) } } } });
    const spot = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1h', limit: 4 });
    expect(spot.source).toBe('binance');
    expect(spot.candles.map((c) => c.time)).toEqual(hourly.slice(-4).map((c) => c.time));
    expect(backendCalls()).toEqual([{ path: '/market/klines', symbol: 'BTCUSDT', interval: '1h', limit: '4' }]);

    await scene({ status: { binanceus: 503 }, backendMarkets: { binance: { BTCUSDT: { candles: hourly.slice(-4) } } } });
    const us = await loader.loadCandles({ exchange: 'binanceus', symbol: 'BTCUSDT', tf: '1h', limit: 4, endTimeMs: NOW_MS });
    expect(us).toEqual({ candles: [], source: 'unavailable', pageable: false });
    expect(backendCalls()).toEqual([]);
  });

  it('drops rows that do not read and bars without a positive close, whatever the venue sends', async () => {
    const good = hourly.slice(-2);
    await scene({ backendMarkets: { binance: { BTCUSDT: { candles: [
      { time: good[0]!.time - HOUR, open: 1, high: 1, low: 1, close: 0 },
      { time: 'soon', open: 1, high: 1, low: 1, close: 1 },
      { time: good[0]!.time - 2 * HOUR, open: 'x', high: 1, low: 1, close: 1 },
      ...good,
    ] } } }, status: { binance: 500 } });
    const result = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1h', limit: 10 });
    expect(result.candles).toEqual(good);
  });
});

describe('hostile answers', () => {
  const good = hourly.slice(-3);
  const at = (i: number) => good[0]!.time - (i + 1) * HOUR;
  // Each row is refused: prices not positive, finite and ordered, or a time no chart can show.
  const HOSTILE: Array<[string, object]> = [
    ['high under low', { open: 10, high: 9, low: 11, close: 10 }],
    ['a price of 1e308', { open: 1e308, high: 1e308, low: 1, close: 1 }],
    ['a price of -1e308', { open: 1, high: 2, low: -1e308, close: 1 }],
    ['open -50', { open: -50, high: 2, low: 1, close: 1 }],
    ['open above high', { open: 5, high: 2, low: 1, close: 1 }],
    ['close under low', { open: 1.5, high: 2, low: 1, close: 0.5 }],
    ['a zero low', { open: 1, high: 2, low: 0, close: 1 }],
    ['a price above the bound', { open: 1, high: 2e12, low: 1, close: 1 }],
  ];

  it.each([
    ['the backend proxy', (rows: object[]) => ({ status: { binance: 500 }, routes: [{ path: '/market/klines', status: 200, body: { ok: true, candles: rows } }] }), 'binance'],
    ['an account\'s candles', (rows: object[]) => ({ accountCandles: { oanda: { 'EUR/USD': { '1h': rows } } } }), 'oanda'],
  ] as const)('refuses and counts bars that no chart can draw from %s', async (_name, make, exchange) => {
    const rows = [
      ...HOSTILE.map(([, p], i) => ({ time: at(i), ...p, volume: 1 })),
      { time: 1e305, open: 1, high: 2, low: 1, close: 1, volume: 1 },
      { time: -HOUR, open: 1, high: 2, low: 1, close: 1, volume: 1 },
      // a bar of 2099 among today's: it would become the last bar and take the next live tick
      { time: Date.UTC(2099, 0, 1) / 1000, open: 1, high: 2, low: 1, close: 1, volume: 1 },
      ...good,
    ];
    await scene(make(rows));
    const result = await loader.loadCandles({ exchange, symbol: exchange === 'oanda' ? 'EUR/USD' : 'BTCUSDT', tf: '1h', limit: 20 });
    expect(result.candles).toEqual(good);
    expect(result.dropped).toBe(HOSTILE.length + 3);
  });

  // A bar's time in milliseconds sent in another unit is read in its own unit, never as
  // milliseconds (seconds as milliseconds would be bars of January 1970 before today's).
  it.each([
    ['the backend proxy', 'seconds', 1],
    ['the backend proxy', 'microseconds', 1e6],
    ['the backend proxy', 'nanoseconds', 1e9],
    ['an account\'s candles', 'seconds', 1],
    ['an account\'s candles', 'microseconds', 1e6],
  ] as const)('%s: a time in %s is read in its unit', async (source, _unit, perSecond) => {
    const rows = good.map(({ time, ...prices }) => ({ timestamp_ms: time * perSecond, ...prices }));
    const proxy = source === 'the backend proxy';
    await scene({
      status: { binance: 500 },
      routes: [{ path: proxy ? '/market/klines' : '/exchanges/oanda/candles', status: 200, body: proxy ? { ok: true, candles: rows } : { candles: rows } }],
    });
    const result = await loader.loadCandles({ exchange: proxy ? 'binance' : 'oanda', symbol: proxy ? 'BTCUSDT' : 'EUR/USD', tf: '1h', limit: 20 });
    expect(result.candles).toEqual(good);
    expect(result.dropped).toBeUndefined();
  });

  it.each([
    ['a bar a short margin past now is kept', 14 * 60, true],
    // (a source a whole number of half hours ahead is a clock in a local zone: shifted back, above)
    ['a bar 20 h past now, beyond any zone, is refused', 20 * HOUR, false],
  ])('%s', async (_name, ahead, kept) => {
    const late = { time: NOW_S + ahead, open: 1, high: 2, low: 1, close: 1, volume: 1 };
    await scene({ status: { binance: 500 }, routes: [{ path: '/market/klines', status: 200, body: { ok: true, candles: [...good, late] } }] });
    const result = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1h', limit: 20 });
    expect(result.candles.at(-1)).toEqual(kept ? late : good.at(-1));
  });

  // A stray bar is not a clock zone: a zone stamps every bar ahead, so the bars past now follow
  // the others at the series' own step.
  it.each([3, 5, 13])('a single bar %i h past now among today\'s bars is refused and moves none of the others', async (hours) => {
    const today = hourly.slice(-12);
    const stray = { time: NOW_S + hours * HOUR, open: 1, high: 1, low: 1, close: 1, volume: 1 };
    await scene({ status: { binance: 500 }, routes: [{ path: '/market/klines', status: 200, body: { ok: true, candles: [...today, stray] } }] });
    const result = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1h', limit: 20 });
    expect(result.candles).toEqual(today);
    expect(result.dropped).toBe(1);
  });

  it('reads only the bars it asked for from an answer far longer than asked', async () => {
    const long = bars(30_000, HOUR);
    const rows = long.map((c, i) => (i < long.length - 500 ? { ...c, high: c.low - 1 } : c));
    await scene({ status: { binance: 500 }, routes: [{ path: '/market/klines', status: 200, body: { ok: true, candles: rows } }] });
    const result = await loader.loadCandles({ symbol: 'BTCUSDT', tf: '1h' });
    expect(result.candles).toEqual(long.slice(-500));
    expect(result.dropped).toBeUndefined();
  });
});

describe('Coinbase, Kraken and the other feeds', () => {
  it('asks windows of 300 bars of the base timeframe, all ending before the last', async () => {
    const minutes = bars(900, 60);
    await scene({ backendMarkets: { coinbase: { 'BTC-USD': { intervals: { '1m': minutes } } } } });
    const result = await loader.loadCandles({ exchange: 'coinbase', symbol: 'btcusd', tf: '3m', limit: 200 });
    const e = NOW_S;
    const calls = backendCalls().sort((a, b) => Number(b.end) - Number(a.end));
    expect(calls).toEqual([0, 1].map((i) => ({
      path: '/market/coinbase-candles', product_id: 'BTC-USD', granularity: 'ONE_MINUTE',
      end: String(e - i * 300 * 60), start: String(e - i * 300 * 60 - 299 * 60),
    })));
    expect(result.source).toBe('coinbase');
    expect(result.candles).toHaveLength(200);
    expect(result.candles.every((c) => c.time % 180 === 0)).toBe(true);
    expect(ascendingUnique(result.candles)).toBe(true);
  });

  it('builds 4h from 2h on Coinbase', async () => {
    await scene({ backendMarkets: { coinbase: { 'ETH-USD': { intervals: { '2h': bars(4, 7200) } } } } });
    const result = await loader.loadCandles({ exchange: 'coinbase', symbol: 'ETH/USD', tf: '4h', limit: 2 });
    expect(backendCalls()[0]).toMatchObject({ granularity: 'TWO_HOUR' });
    expect(result.candles.every((c) => c.time % 14_400 === 0)).toBe(true);
  });

  it('asks Kraken one window since now − bars × minutes, and nothing when paging', async () => {
    await scene({ backendMarkets: { kraken: { XXBTZUSD: { intervals: { '15m': bars(50, 900) } } } } });
    const result = await loader.loadCandles({ exchange: 'kraken', symbol: 'BTC/USD', tf: '15m', limit: 40 });
    expect(backendCalls()).toEqual([{ path: '/market/kraken-candles', pair: 'XXBTZUSD', interval: '15', since: String(NOW_S - 40 * 900) }]);
    expect(result).toMatchObject({ source: 'kraken', pageable: false });
    expect(result.candles.length).toBeGreaterThan(0);

    await scene({ backendMarkets: { kraken: { XXBTZUSD: { candles: bars(50, 900) } } } });
    const paged = await loader.loadCandles({ exchange: 'kraken', symbol: 'BTC/USD', tf: '15m', endTimeMs: NOW_MS - 3_600_000 });
    expect(paged).toEqual({ candles: [], source: 'unavailable', pageable: false });
    expect(backendCalls()).toEqual([]);
  });

  it('gives nothing for a timeframe the feed cannot build, without asking', async () => {
    await scene();
    expect(await loader.loadCandles({ exchange: 'kraken', symbol: 'BTC/USD', tf: '1s' })).toEqual({ candles: [], source: 'unavailable', pageable: false });
    expect(backendCalls()).toEqual([]);
  });

  it('asks the proxy of the other feeds for one page, at most 300 on OKX, with the end time + 1', async () => {
    await scene({ backendMarkets: { okx: { BTCUSDT: { candles: hourly } } } });
    const barStart = hourly.at(-1)!.time;
    const result = await loader.loadCandles({ exchange: 'okx', symbol: 'BTC/USD', tf: '1h', limit: 400, endTimeMs: barStart * 1000 + 5 });
    expect(backendCalls()).toEqual([{ path: '/market/okx/klines', symbol: 'BTCUSDT', interval: '1h', limit: '300', endTime: String(barStart * 1000) }]);
    expect(result).toMatchObject({ source: 'okx', pageable: true });
    expect(result.candles.at(-1)!.time).toBe(barStart - HOUR);
  });
});

describe('per-account candles and the quote service', () => {
  const eurusd = bars(30, 60);
  const toAccount = (list: FakeCandle[]) => list;

  it('asks a forex venue for 1m bars (limit × 3) for 3m, then the quote service, named "yahoo"', async () => {
    await scene({ backendMarkets: { yahoo: { 'EURUSD=X': { candles: eurusd } } } });
    const result = await loader.loadCandles({ exchange: 'oanda', symbol: 'EUR/USD', tf: '3m', limit: 10, accountId: 'acc 1', testnet: true });
    expect(backendCalls()).toEqual([
      { path: '/exchanges/oanda/candles', symbol: 'EUR/USD', timeframe: '1m', limit: '30', testnet: 'true', accountId: 'acc 1' },
      { path: '/market/yahoo', symbol: 'EURUSD=X', interval: '1m', range: '1d' },
    ]);
    expect(result.source).toBe('yahoo');
    expect(result.pageable).toBe(false);
    expect(result.candles).toHaveLength(10);
    expect(result.candles.every((c) => c.time % 180 === 0)).toBe(true);
  });

  it('takes the per-account candles first when they come', async () => {
    await scene({ accountCandles: { oanda: { 'EUR/USD': { '1h': toAccount(hourly.slice(-5)) } } } });
    const result = await loader.loadCandles({ exchange: 'OANDA', symbol: 'EUR/USD', tf: '1h', limit: 3 });
    expect(result).toMatchObject({ source: 'oanda', pageable: false });
    expect(result.candles.map((c) => c.time)).toEqual(hourly.slice(-3).map((c) => c.time));
    expect(backendCalls().map((c) => c.path)).toEqual(['/exchanges/oanda/candles']);
  });

  it('gives a paging forex request no candles under the venue name, asking nobody', async () => {
    await scene();
    expect(await loader.loadCandles({ exchange: 'oanda', symbol: 'EUR/USD', tf: '1h', endTimeMs: NOW_MS })).toEqual({ candles: [], source: 'oanda', pageable: false });
    expect(backendCalls()).toEqual([]);
  });

  it('sends an unknown crypto venue straight to the per-account endpoint, encoding the venue and each value', async () => {
    await scene({ accountCandles: { 'deri bit/x': { 'BTC/USD&x=1': { '1h': hourly.slice(-2) } } } });
    const result = await loader.loadCandles({ exchange: 'Deri Bit/X', symbol: 'BTC/USD&x=1', tf: '1h', limit: 2 });
    expect(venueCalls()).toEqual([]);
    const [call] = backend.requests().filter((r) => r.kind === 'http');
    expect(call!.path).toBe('/exchanges/deri%20bit%2Fx/candles');
    expect(call!.query).toEqual({ symbol: 'BTC/USD&x=1', timeframe: '1h', limit: '2' });
    expect(result).toMatchObject({ source: 'deri bit/x', pageable: false });
    expect(result.candles).toHaveLength(2);
  });

  it('tries each source in turn and ends "unavailable" when all fail', async () => {
    await scene({ status: { binance: 502 }, routes: [{ path: '/market/klines', status: 200, body: '<html>' }] });
    const result = await loader.loadCandles({ exchange: 'binance', symbol: 'BTCUSDT', tf: '1h', limit: 5 });
    expect(result).toEqual({ candles: [], source: 'unavailable', pageable: false });
    expect(venueCalls().map((c) => c.path)).toEqual(['/api/v3/klines']);
    expect(backendCalls().map((c) => c.path)).toEqual(['/market/klines', '/exchanges/binance/candles']);
  });
});

describe('chart cards', () => {
  it('answer through the registered loader', async () => {
    await scene({ markets: { binance: { ETHUSDT: { candles: hourly.slice(-3) } } } });
    chartCard.registerCandleLoader(() => import('../src/charts/candles'));
    const data = await chartCard.getChartCardData('ETH/USDT', 'binance', false, '60m', 3);
    expect(data.source).toBe('binance');
    expect(data.candles.map((c) => c.timestamp_ms)).toEqual(hourly.slice(-3).map((c) => c.time * 1000));
    expect(venueCalls()[0]).toMatchObject({ interval: '1h', limit: '3' });
  });
});
