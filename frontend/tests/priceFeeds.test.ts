// The live prices store's precedence and batching, and the feed manager with fake sockets, timers
// and polls.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAdapters } from '../src/core/prices/adapters';
import { createPriceFeedManager, type PageVisibility, type PriceFeedManager } from '../src/core/prices/manager';
import { flushLivePrices, resetLivePrices, useLivePrices, type PriceRecord, type PriceSource, type Tick } from '../src/core/prices/store';
import { applyLivePrice } from '../src/charts/pane/data';
import { resetReadReports } from '../src/core/schema';
import { FakeSocket } from './support/fakeSocket';

afterEach(() => {
  vi.useRealTimers();
});

describe('the live prices store', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(1_000_000);
    resetLivePrices();
  });

  const K = 'okx:BTC/USD';
  function put(source: PriceSource, price: number, extra: Partial<Tick> = {}): void {
    useLivePrices.getState().ingestTicks([{ key: K, price, ts: Date.now(), ...extra }], source);
    flushLivePrices();
  }
  const now = () => useLivePrices.getState().prices[K];

  it.each<[string, Array<[number, PriceSource, number, Partial<Tick>?]>, Record<string, unknown>]>([
    ['a stream price holds for 5 s against the others', [[0, 'ws', 100], [4_999, 'server', 90], [4_999, 'poll', 80]], { price: 100, source: 'ws' }],
    ['and gives way after 5 s', [[0, 'ws', 100], [5_000, 'server', 90]], { price: 90, source: 'server' }],
    ['a server price holds 4 s against polls', [[0, 'server', 100], [3_999, 'poll', 90]], { price: 100, source: 'server' }],
    ['but not against the stream', [[0, 'server', 100], [1, 'ws', 95]], { price: 95, source: 'ws' }],
    ['a summary after a trade only brings its change', [[0, 'ws', 100], [2_000, 'ws', 120, { summary: true, changePct24h: 3 }]], { price: 100, changePct24h: 3 }],
    ['a late summary is a price', [[0, 'ws', 100], [3_000, 'ws', 120, { summary: true, changePct24h: 3 }]], { price: 120, changePct24h: 3 }],
    ['the change stays when a tick has none', [[0, 'poll', 100, { changePct24h: 2 }], [10, 'poll', 101]], { price: 101, changePct24h: 2 }],
    ['bid and ask stay for the same source only', [[0, 'server', 100, { bid: 99, ask: 101 }], [10, 'server', 102]], { bid: 99, ask: 101 }],
    ['another source takes none of them', [[0, 'poll', 100, { bid: 99, ask: 101 }], [10, 'ws', 102]], { bid: undefined, ask: undefined }],
    ['prices that are not finite and above 0 are ignored', [[0, 'poll', 100], [1, 'poll', 0], [2, 'poll', Number.NaN], [3, 'poll', -1]], { price: 100 }],
  ])('%s', (_name, steps, expected) => {
    for (const [at, source, price, extra] of steps) {
      vi.setSystemTime(1_000_000 + at);
      put(source, price, extra);
    }
    for (const [field, value] of Object.entries(expected)) expect(now()?.[field as keyof PriceRecord], field).toEqual(value);
  });

  it('writes a burst in one update at most 250 ms later, and drops a key with what waits for it', () => {
    const writes = vi.fn();
    const stop = useLivePrices.subscribe(writes);
    const ticks = Array.from({ length: 50 }, (_, i) => ({ key: `binance:S${i}/USD`, price: 1 + i, ts: Date.now() }));
    for (const t of ticks) useLivePrices.getState().ingestTicks([t], 'ws');
    useLivePrices.getState().ingest('Binance_2', 's0usdt', 7, Date.now(), 'ws');
    expect(writes).not.toHaveBeenCalled();
    vi.advanceTimersByTime(250);
    expect(writes).toHaveBeenCalledTimes(1);
    expect(Object.keys(useLivePrices.getState().prices)).toHaveLength(50);
    expect(useLivePrices.getState().prices['binance:S0/USD']?.price).toBe(7);
    useLivePrices.getState().ingest('binance', 'S1/USD', 9, Date.now(), 'ws');
    useLivePrices.getState().drop('binance:S1/USD');
    vi.advanceTimersByTime(250);
    expect(useLivePrices.getState().prices['binance:S1/USD']).toBeUndefined();
    stop();
  });
});

interface Harness {
  manager: PriceFeedManager;
  sockets: FakeSocket[];
  polls: Array<{ exchange: string; keys: () => string[]; period: number; stopped: boolean }>;
  quotes: string[];
  statuses: string[];
  hide(hidden: boolean): void;
}

function harness(options: { pollIntervalMs?: (e: string) => number } = {}): Harness {
  const sockets: FakeSocket[] = [];
  const polls: Harness['polls'] = [];
  const quotes: string[] = [];
  const statuses: string[] = [];
  let hidden = false;
  const listeners = new Set<() => void>();
  const visibility: PageVisibility = {
    hidden: () => hidden,
    onChange: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  const manager = createPriceFeedManager({
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    now: Date.now,
    adapters: createAdapters(),
    startPoll: (exchange, keys, period) => {
      const poll = { exchange, keys, period, stopped: false };
      polls.push(poll);
      return () => {
        poll.stopped = true;
      };
    },
    fetchQuote: (exchange, symbol) => void quotes.push(`${exchange}:${symbol}`),
    ingestTicks: (ticks, source) => useLivePrices.getState().ingestTicks(ticks, source),
    setVenueStatus: (exchange, status) => void statuses.push(`${exchange}=${status}`),
    dropPrice: (key) => useLivePrices.getState().drop(key),
    random: () => 0,
    visibility,
    ...options,
  });
  return {
    manager, sockets, polls, quotes, statuses,
    hide(value) {
      hidden = value;
      for (const l of listeners) l();
    },
  };
}

const running = (h: Harness) => h.polls.filter((p) => !p.stopped);
const frames = (s: FakeSocket) => s.frames();

describe('the feed manager', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetLivePrices();
  });

  it('shares one stream subscription, unsubscribes after the batch delay and closes 5 s after the last symbol', () => {
    const h = harness();
    const a = h.manager.subscribePrice('binance', 'BTC/USDT');
    const b = h.manager.subscribePrice('Binance', 'btcusd');
    expect(h.sockets.map((s) => s.url)).toEqual(['wss://stream.binance.com:9443/ws']);
    expect(h.quotes).toEqual(['binance:BTC/USD']);
    const socket = h.sockets[0]!;
    socket.open();
    expect(frames(socket)).toEqual([{ method: 'SUBSCRIBE', params: ['btcusdt@trade', 'btcusdt@miniTicker'], id: 1 }]);
    expect(h.manager.getVenueStatus('binance')).toBe('live');
    socket.receive({ e: 'trade', s: 'BTCUSDT', p: '100', T: Date.now() });
    flushLivePrices();
    expect(useLivePrices.getState().prices['binance:BTC/USD']?.source).toBe('ws');

    a();
    a();
    vi.advanceTimersByTime(1_000);
    expect(frames(socket)).toHaveLength(1);
    b();
    vi.advanceTimersByTime(100);
    expect(frames(socket).at(-1)).toEqual({ method: 'UNSUBSCRIBE', params: ['btcusdt@trade', 'btcusdt@miniTicker'], id: 2 });
    expect(useLivePrices.getState().prices['binance:BTC/USD']).toBeUndefined();
    vi.advanceTimersByTime(4_899);
    expect(socket.closed).toBe(false);
    vi.advanceTimersByTime(1);
    expect(socket.closed).toBe(true);
    expect(h.manager.getVenueStatus('binance')).toBe('idle');
    expect(h.sockets).toHaveLength(1);
  });

  it('sends nothing for a symbol released and taken again within the batch delay', () => {
    const h = harness();
    h.manager.subscribePrice('kraken', 'BTC/USD');
    h.sockets[0]!.open();
    const release = h.manager.subscribePrice('kraken', 'ETH/USD');
    release();
    h.manager.subscribePrice('kraken', 'ETH/USD')();
    h.manager.subscribePrice('kraken', 'ETH/USD');
    vi.advanceTimersByTime(100);
    expect(frames(h.sockets[0]!).map((f) => (f as { params: { symbol: string[] } }).params.symbol)).toEqual([['BTC/USD'], ['ETH/USD']]);
  });

  it('moves Coinbase to its Exchange feed after two failed openings, then blocks it and polls', () => {
    const h = harness();
    h.manager.subscribePrice('coinbase', 'BTC/USD');
    expect(h.manager.getVenueStatus('coinbase')).toBe('connecting');
    h.sockets[0]!.drop();
    vi.advanceTimersByTime(1_000);
    h.sockets[1]!.drop();
    vi.advanceTimersByTime(1_000);
    expect(h.sockets.map((s) => s.url.split('//')[1])).toEqual(['advanced-trade-ws.coinbase.com', 'advanced-trade-ws.coinbase.com', 'ws-feed.exchange.coinbase.com']);
    h.sockets[2]!.open();
    expect(frames(h.sockets[2]!)).toEqual([{ type: 'subscribe', product_ids: ['BTC-USD'], channels: ['ticker', 'heartbeat'] }]);
    h.sockets[2]!.close(); // had opened: the same URL again
    vi.advanceTimersByTime(1_000);
    h.sockets[3]!.drop();
    vi.advanceTimersByTime(2_000); // the back-off grows
    h.sockets[4]!.drop();
    expect(h.sockets.map((s) => s.url.includes('exchange'))).toEqual([false, false, true, true, true]);
    expect(h.manager.getVenueStatus('coinbase')).toBe('blocked');
    expect(running(h).map((p) => [p.exchange, p.period, p.keys()])).toEqual([['coinbase', 2_000, ['coinbase:BTC/USD']]]);
    vi.advanceTimersByTime(599_999);
    expect(h.sockets).toHaveLength(5);
    vi.advanceTimersByTime(1);
    expect(h.sockets[5]!.url).toContain('advanced-trade');
  });

  it('polls an OKX symbol refused with 60018 alone; other errors are ignored', () => {
    const h = harness();
    h.manager.subscribePrice('okx', 'BTC/USDT');
    h.manager.subscribePrice('okx', 'BAD/USDT');
    const socket = h.sockets[0]!;
    socket.open();
    socket.receive({ event: 'error', code: '60012', msg: 'instId:BTC-USDT' });
    expect(running(h)).toHaveLength(0);
    socket.receive({ event: 'error', code: '60018', msg: "Wrong URL or channel:tickers,instId:BAD-USDT doesn't exist." });
    expect(running(h).map((p) => p.keys())).toEqual([['okx:BAD/USD']]);
    expect(h.manager.getVenueStatus('okx')).toBe('live');
  });

  it('polls everything after 5 s without a live feed, and a venue without an adapter at once', () => {
    const h = harness({ pollIntervalMs: (e) => (e === 'oanda' ? 5_000 : 2_000) });
    h.manager.subscribePrice('bybit', 'BTC/USD');
    vi.advanceTimersByTime(4_999);
    expect(running(h)).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(running(h).map((p) => p.keys())).toEqual([['bybit:BTC/USD']]);
    expect(h.manager.getVenueStatus('bybit')).toBe('polling');
    h.sockets.at(-1)!.open();
    expect(running(h)).toHaveLength(0);

    h.manager.subscribePrice('oanda', 'EUR/USD');
    expect(h.manager.getVenueStatus('oanda')).toBe('polling');
    expect(running(h).map((p) => [p.exchange, p.period])).toEqual([['oanda', 5_000]]);
  });

  it('closes a stream that went silent past its limit and sends its heartbeat meanwhile', () => {
    const h = harness();
    h.manager.subscribePrice('kraken', 'BTC/USD');
    const socket = h.sockets[0]!;
    socket.open();
    vi.advanceTimersByTime(10_000);
    expect(socket.closed).toBe(false);
    vi.advanceTimersByTime(2_500);
    expect(socket.closed).toBe(true);
    vi.advanceTimersByTime(1_000);
    h.sockets[1]!.open();
    vi.advanceTimersByTime(9_000);
    h.sockets[1]!.receive({ method: 'pong' });
    vi.advanceTimersByTime(9_000);
    h.sockets[1]!.receive({ method: 'pong' });
    vi.advanceTimersByTime(2_000);
    expect(frames(h.sockets[1]!).filter((f) => (f as { method?: string }).method === 'ping')).toHaveLength(1);
    expect(h.sockets[1]!.closed).toBe(false);
  });

  it('pauses after 30 s hidden and resumes on return', () => {
    const h = harness();
    h.manager.subscribePrice('okx', 'BTC/USD');
    const socket = h.sockets[0]!;
    socket.open();
    h.hide(true);
    vi.advanceTimersByTime(20_000);
    socket.receive('pong');
    vi.advanceTimersByTime(9_000);
    h.hide(false);
    vi.advanceTimersByTime(10_000);
    socket.receive('pong');
    expect(socket.closed).toBe(false);
    h.hide(true);
    vi.advanceTimersByTime(30_000);
    expect([h.sockets[0]!.closed, h.manager.getVenueStatus('okx'), running(h).length]).toEqual([true, 'paused', 0]);
    vi.advanceTimersByTime(60_000);
    expect(h.sockets).toHaveLength(1);
    h.quotes.length = 0;
    h.hide(false);
    expect([h.sockets.length, h.quotes]).toEqual([2, ['okx:BTC/USD']]);
  });

  it('takes a venue fed from elsewhere as live, without polling', () => {
    const h = harness();
    h.manager.setExternalFeed('oanda', true);
    h.manager.subscribePrice('oanda', 'EUR/USD');
    expect([h.manager.getVenueStatus('oanda'), running(h).length, h.manager.getVenueStatus('never')]).toEqual(['live', 0, 'idle']);
    h.manager.dispose();
  });

  it('keeps Binance on Binance\'s own stream and Binance.US on its own', () => {
    const h = harness();
    h.manager.subscribePrice('binance', 'BTC/USD');
    h.manager.subscribePrice('binanceus', 'BTC/USD');
    for (let i = 0; i < 2; i += 1) {
      h.sockets.filter((s) => !s.closed && s.url.includes('binance.com')).forEach((s) => s.drop());
      vi.advanceTimersByTime(1_000);
    }
    expect(new Set(h.sockets.map((s) => s.url))).toEqual(new Set(['wss://stream.binance.com:9443/ws', 'wss://stream.binance.us:9443/ws']));
    expect(h.manager.getVenueStatus('binance')).toBe('blocked');
  });
});

describe('numbers the streams send, through the manager into the store', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetLivePrices();
    resetReadReports();
  });

  it.each<[string, string, (price: unknown, ts: unknown) => unknown]>([
    ['binance', 'binance:BTC/USD', (p, T) => ({ e: 'trade', s: 'BTCUSDT', p, T })],
    ['okx', 'okx:BTC/USD', (last, ts) => ({ arg: { channel: 'tickers', instId: 'BTC-USDT' }, data: [{ last, ts }] })],
  ])('%s: a tick in microseconds lands at its moment, and prices out of bounds are refused and reported', (venue, key, frame) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const h = harness();
    h.manager.subscribePrice(venue, 'BTC/USDT');
    const socket = h.sockets[0]!;
    socket.open();
    const now = Date.now();
    socket.receive(frame('100', String(now * 1000)));
    flushLivePrices();
    expect(useLivePrices.getState().prices[key]).toMatchObject({ price: 100, ts: now, source: 'ws' });
    // The chart takes the tick into the bar of its own minute, not one in a far year.
    const minute = Math.floor(now / 60_000) * 60;
    const bar = { time: minute, open: 99, high: 101, low: 98, close: 99 };
    expect(applyLivePrice(bar, 100, useLivePrices.getState().prices[key]!.ts, '1m')).toEqual({ kind: 'update', bar: { ...bar, close: 100 } });

    for (const price of ['1e300', 5e15]) socket.receive(frame(price, String(now)));
    flushLivePrices();
    expect(useLivePrices.getState().prices[key]).toMatchObject({ price: 100, ts: now });
    expect(warn).toHaveBeenCalledWith(`[${venue} stream price] refused a price out of bounds`, '1e300');
    warn.mockRestore();
  });
});
