// Each venue's frames: subscription frames, and parsing into ticks or acknowledgements.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAdapters, type FeedAdapter } from '../src/core/prices/adapters';
import { resetReadReports } from '../src/core/schema';

function adapter(venue: string): FeedAdapter {
  const found = createAdapters()(venue);
  if (!found) throw new Error(venue);
  return found;
}

const NOW_TS = 1_700_000_000_000;

// The venues' times are read against this machine's clock.
beforeAll(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW_TS);
});
afterAll(() => vi.useRealTimers());

describe('venue symbols and URLs', () => {
  it.each([
    ['binance', 'BTC/USD', 'btcusdt', ['wss://stream.binance.com:9443/ws']],
    ['binanceus', 'ETH/USD', 'ethusdt', ['wss://stream.binance.us:9443/ws']],
    ['bybit', 'SOL/USD', 'SOLUSDT', ['wss://stream.bybit.com/v5/public/spot']],
    ['coinbase', 'BTC/USD', 'BTC-USD', ['wss://advanced-trade-ws.coinbase.com', 'wss://ws-feed.exchange.coinbase.com']],
    ['kraken', 'BTC/USD', 'BTC/USD', ['wss://ws.kraken.com/v2']],
    ['okx', 'BTC/USD', 'BTC-USDT', ['wss://ws.okx.com:8443/ws/v5/public']],
    ['okx', 'ETH/BTC', 'ETH-BTC', ['wss://ws.okx.com:8443/ws/v5/public']],
    // A contract's kind or a chart's mark after the market names the same pair.
    ['okx', 'BTC-PERP', 'BTC-USDT', ['wss://ws.okx.com:8443/ws/v5/public']],
    ['okx', 'BTCUSDT.P', 'BTC-USDT', ['wss://ws.okx.com:8443/ws/v5/public']],
  ])('%s: %s is %s', (venue, symbol, venueSymbol, urls) => {
    const a = adapter(venue);
    expect(a.toVenueSymbol(symbol)).toBe(venueSymbol);
    expect(a.urls).toEqual(urls);
  });

  it('has no adapter for venues served by polling alone', () => {
    expect(createAdapters()('oanda')).toBeUndefined();
  });
});

describe('subscription frames', () => {
  const parse = (frames: string[]) => frames.map((f) => JSON.parse(f) as unknown);

  it('writes each venue\'s own form, with its counters', () => {
    const binance = adapter('binance');
    expect(parse(binance.subscribeFrames(['btcusdt'], 0))).toEqual([{ method: 'SUBSCRIBE', params: ['btcusdt@trade', 'btcusdt@miniTicker'], id: 1 }]);
    expect(parse(binance.unsubscribeFrames(['btcusdt'], 0))).toEqual([{ method: 'UNSUBSCRIBE', params: ['btcusdt@trade', 'btcusdt@miniTicker'], id: 2 }]);
    const bybit = parse(adapter('bybit').subscribeFrames(Array.from({ length: 23 }, (_, i) => `S${i}USDT`), 0)) as Array<{ args: string[]; req_id: string }>;
    expect(bybit.map((f) => [f.args.length, f.req_id])).toEqual([[10, '1'], [10, '2'], [3, '3']]);
    expect(bybit[0]!.args[0]).toBe('tickers.S0USDT');
    const coinbase = adapter('coinbase');
    expect(parse(coinbase.subscribeFrames(['BTC-USD'], 0))).toEqual([
      { type: 'subscribe', product_ids: ['BTC-USD'], channel: 'ticker' },
      { type: 'subscribe', product_ids: ['BTC-USD'], channel: 'heartbeats' },
    ]);
    expect(parse(coinbase.unsubscribeFrames(['BTC-USD'], 0))).toEqual([{ type: 'unsubscribe', product_ids: ['BTC-USD'], channel: 'ticker' }]);
    expect(parse(coinbase.subscribeFrames(['BTC-USD'], 1))).toEqual([{ type: 'subscribe', product_ids: ['BTC-USD'], channels: ['ticker', 'heartbeat'] }]);
    expect(parse(adapter('kraken').subscribeFrames(['BTC/USD'], 0))).toEqual([
      { method: 'subscribe', params: { channel: 'ticker', symbol: ['BTC/USD'], event_trigger: 'trades' } },
    ]);
    expect(parse(adapter('okx').unsubscribeFrames(['BTC-USDT'], 0))).toEqual([{ op: 'unsubscribe', args: [{ channel: 'tickers', instId: 'BTC-USDT' }] }]);
    for (const venue of ['binance', 'bybit', 'coinbase', 'kraken', 'okx']) expect(adapter(venue).subscribeFrames([], 0)).toEqual([]);
  });
});

describe('parsing', () => {
  const keys = (entries: Record<string, string>) => new Map(Object.entries(entries));
  const iso = new Date(NOW_TS).toISOString();
  type Case = [string, string, Record<string, string>, number, unknown, unknown];
  const j = (v: unknown) => JSON.stringify(v);
  const cases: Case[] = [
    ['binance', 'ack', {}, 0, j({ result: null, id: 3 }), { kind: 'subscribed' }],
    ['binance', 'error', {}, 0, j({ error: { code: 2 }, id: 3 }), { kind: 'ignore' }],
    ['binance', 'trade', { btcusdt: 'binance:BTC/USD' }, 0, j({ e: 'trade', s: 'BTCUSDT', p: '101.5', T: NOW_TS, E: 1 }),
      { kind: 'ticks', ticks: [{ key: 'binance:BTC/USD', price: 101.5, ts: NOW_TS }] }],
    ['binance', 'mini ticker', { btcusdt: 'binance:BTC/USD' }, 0, j({ e: '24hrMiniTicker', s: 'BTCUSDT', c: '110', o: '100', E: NOW_TS }),
      { kind: 'ticks', ticks: [{ key: 'binance:BTC/USD', price: 110, ts: NOW_TS, changePct24h: 10, summary: true }] }],
    ['binance', 'unknown symbol', { btcusdt: 'binance:BTC/USD' }, 0, j({ e: 'trade', s: 'ETHUSDT', p: '1', T: 1 }), { kind: 'ignore' }],
    ['binance', 'zero price', { btcusdt: 'binance:BTC/USD' }, 0, j({ e: 'trade', s: 'BTCUSDT', p: '0', T: 1 }), { kind: 'ignore' }],
    ['binance', 'not JSON', {}, 0, '{oops', { kind: 'ignore' }],
    ['binance', 'an array', {}, 0, '[1,2]', { kind: 'ignore' }],
    ['bybit', 'pong', {}, 0, j({ op: 'ping', ret_msg: 'pong' }), { kind: 'pong' }],
    ['bybit', 'ack', {}, 0, j({ op: 'subscribe', success: true }), { kind: 'subscribed' }],
    ['bybit', 'refusal', {}, 0, j({ op: 'subscribe', success: false, ret_msg: 'Invalid symbol :[tickers.BADUSDT]' }), { kind: 'unsupported', venueSymbol: 'BADUSDT' }],
    ['bybit', 'other refusal', {}, 0, j({ op: 'subscribe', success: false, ret_msg: 'busy' }), { kind: 'ignore' }],
    ['bybit', 'ticker', { BTCUSDT: 'bybit:BTC/USD' }, 0, j({ topic: 'tickers.BTCUSDT', ts: NOW_TS, data: { lastPrice: '100', price24hPcnt: '0.05' } }),
      { kind: 'ticks', ticks: [{ key: 'bybit:BTC/USD', price: 100, ts: NOW_TS, changePct24h: 5 }] }],
    ['coinbase', 'advanced ack', {}, 0, j({ channel: 'subscriptions' }), { kind: 'subscribed' }],
    ['coinbase', 'advanced ticker', { 'BTC-USD': 'coinbase:BTC/USD' }, 0,
      j({ channel: 'ticker', timestamp: iso, events: [{ tickers: [{ product_id: 'BTC-USD', price: '100', price_percent_chg_24_h: '-1.5', best_bid: '99', best_ask: '0' }, { product_id: 'X', price: '1' }] }] }),
      { kind: 'ticks', ticks: [{ key: 'coinbase:BTC/USD', price: 100, ts: NOW_TS, changePct24h: -1.5, bid: 99 }] }],
    ['coinbase', 'exchange ack', {}, 1, j({ type: 'subscriptions' }), { kind: 'subscribed' }],
    ['coinbase', 'exchange ticker', { 'BTC-USD': 'coinbase:BTC/USD' }, 1,
      j({ type: 'ticker', product_id: 'BTC-USD', price: '110', open_24h: '100', best_bid: '109', best_ask: '111', time: iso }),
      { kind: 'ticks', ticks: [{ key: 'coinbase:BTC/USD', price: 110, ts: NOW_TS, changePct24h: 10, bid: 109, ask: 111 }] }],
    ['coinbase', 'exchange frame on the advanced feed', { 'BTC-USD': 'coinbase:BTC/USD' }, 0, j({ type: 'ticker', product_id: 'BTC-USD', price: '1' }), { kind: 'ignore' }],
    ['coinbase', 'error', {}, 1, j({ type: 'error', message: 'x' }), { kind: 'ignore' }],
    ['kraken', 'pong', {}, 0, j({ method: 'pong' }), { kind: 'pong' }],
    ['kraken', 'ack', {}, 0, j({ method: 'subscribe', success: true }), { kind: 'subscribed' }],
    ['kraken', 'refusal', {}, 0, j({ method: 'subscribe', success: false, symbol: 'BAD/USD' }), { kind: 'unsupported', venueSymbol: 'BAD/USD' }],
    ['kraken', 'ticker', { 'BTC/USD': 'kraken:BTC/USD' }, 0, j({ channel: 'ticker', data: [{ symbol: 'BTC/USD', last: 100, change_pct: 2, bid: 99, ask: 101 }] }),
      { kind: 'ticks', ticks: [{ key: 'kraken:BTC/USD', price: 100, ts: expect.any(Number), changePct24h: 2, bid: 99, ask: 101 }] }],
    ['okx', 'pong', {}, 0, 'pong', { kind: 'pong' }],
    ['okx', 'ack', {}, 0, j({ event: 'subscribe', arg: {} }), { kind: 'subscribed' }],
    ['okx', '60018 in arg', {}, 0, j({ event: 'error', code: 60018, arg: { instId: 'BAD-USDT' } }), { kind: 'unsupported', venueSymbol: 'BAD-USDT' }],
    ['okx', '60018 in msg', {}, 0, j({ event: 'error', code: '60018', msg: "Wrong URL or channel:tickers,instId:BAD-USDT doesn't exist." }), { kind: 'unsupported', venueSymbol: 'BAD-USDT' }],
    ['okx', 'another error', {}, 0, j({ event: 'error', code: '60012', arg: { instId: 'BAD-USDT' } }), { kind: 'ignore' }],
    ['okx', 'ticker', { 'BTC-USDT': 'okx:BTC/USD' }, 0, j({ arg: { channel: 'tickers', instId: 'BTC-USDT' }, data: [{ last: '110', open24h: '100', bidPx: '', askPx: '111', ts: String(NOW_TS) }] }),
      { kind: 'ticks', ticks: [{ key: 'okx:BTC/USD', price: 110, ts: NOW_TS, changePct24h: 10, ask: 111 }] }],
  ];
  it.each(cases)('%s: %s', (venue, _name, map, urlIndex, frame, result) => {
    expect(adapter(venue).parse(frame as string, keys(map), urlIndex)).toEqual(result);
  });
});

describe('numbers from the streams', () => {
  const keys = new Map([['btcusdt', 'binance:BTC/USD'], ['BTC-USDT', 'okx:BTC/USD'], ['BTCUSDT', 'bybit:BTC/USD']]);
  const binance = (p: unknown, T: unknown) => JSON.stringify({ e: 'trade', s: 'BTCUSDT', p, T });
  const okx = (last: unknown, ts: unknown) => JSON.stringify({ arg: { channel: 'tickers', instId: 'BTC-USDT' }, data: [{ last, ts }] });
  const bybit = (lastPrice: unknown, ts: unknown) => JSON.stringify({ topic: 'tickers.BTCUSDT', ts, data: { lastPrice } });
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    resetReadReports();
    warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => warn.mockRestore());

  it.each<[string, string, string]>([
    ['binance', 'seconds', binance('100', NOW_TS / 1000)],
    ['binance', 'microseconds', binance('100', NOW_TS * 1000)],
    ['binance', 'nanoseconds', binance('100', NOW_TS * 1e6)],
    ['okx', 'microseconds as text', okx('100', String(NOW_TS * 1000))],
    ['bybit', 'seconds as text', bybit('100', String(NOW_TS / 1000))],
  ])('%s: a time in %s is read as the same moment in milliseconds', (venue, _unit, frame) => {
    const read = adapter(venue).parse(frame, keys, 0);
    expect(read.kind).toBe('ticks');
    const [tick] = (read as { ticks: Array<{ price: number; ts: number }> }).ticks;
    expect(tick!.price).toBe(100);
    expect(Math.abs(tick!.ts - NOW_TS)).toBeLessThan(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it.each<[string, string, string]>([
    ['binance', '1e300', binance('1e300', NOW_TS)],
    ['binance', '5e15', binance(5e15, NOW_TS)],
    ['okx', '1e300', okx('1e300', String(NOW_TS))],
    ['okx', 'a list', okx([100], String(NOW_TS))],
    ['bybit', '5e15', bybit('5000000000000000', NOW_TS)],
  ])('%s: a price of %s is refused and reported', (venue, _price, frame) => {
    expect(adapter(venue).parse(frame, keys, 0)).toEqual({ kind: 'ignore' });
    expect(warn).toHaveBeenCalledWith(expect.stringContaining(`[${venue} stream price] refused`), expect.anything());
  });

  it('a time in no unit near now is refused and reported; the tick takes its arrival time', () => {
    for (const ts of [NOW_TS + 5 * 3_600_000, 1e300, 'soon', true]) {
      resetReadReports();
      warn.mockClear();
      expect(adapter('binance').parse(binance('100', ts), keys, 0)).toEqual({ kind: 'ticks', ticks: [{ key: 'binance:BTC/USD', price: 100, ts: NOW_TS }] });
      expect(warn).toHaveBeenCalledWith(expect.stringContaining('[binance stream time] refused'), ts);
    }
  });
});
