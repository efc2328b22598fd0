// The feed manager over real WebSockets against the venues' stream fakes: a trade arrives as a
// stream price, and Binance's stream failing twice leaves Binance polled, never fed from Binance.US.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { WebSocket } from 'ws';
import { marketHosts, startFakeMarkets, type FakeMarketsServer } from './support/fakeMarkets';

type Manager = typeof import('../src/core/prices/manager');
type Adapters = typeof import('../src/core/prices/adapters');
type Store = typeof import('../src/core/prices/store');

let venues: FakeMarketsServer;
let managerModule: Manager;
let adapters: Adapters;
let store: Store;

beforeAll(async () => {
  venues = await startFakeMarkets();
  const ws = venues.url.replace('http', 'ws');
  window.__ORBELINE_CONFIG__ = { hosts: { ...marketHosts(venues.url), binanceStream: `${ws}/binance`, binanceUsStream: `${ws}/binanceus` } };
  vi.resetModules();
  managerModule = await import('../src/core/prices/manager');
  adapters = await import('../src/core/prices/adapters');
  store = await import('../src/core/prices/store');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await venues.close();
});

const control = (path: string, body: unknown) => fetch(`${venues.url}${path}`, { method: 'POST', body: JSON.stringify(body) });

function start() {
  const urls: string[] = [];
  const polls: Array<{ exchange: string; keys: () => string[]; stopped: boolean }> = [];
  const manager = managerModule.createPriceFeedManager({
    createSocket: (url) => {
      urls.push(url);
      return new WebSocket(url) as unknown as import('../src/core/prices/manager').FeedSocket;
    },
    now: Date.now,
    adapters: adapters.createAdapters(),
    startPoll: (exchange, keys) => {
      const poll = { exchange, keys, stopped: false };
      polls.push(poll);
      return () => void (poll.stopped = true);
    },
    fetchQuote: () => undefined,
    random: () => 0,
  });
  return { manager, urls, polls };
}

describe('price streams over real sockets', () => {
  it('stores a pushed Binance trade as a stream price', async () => {
    await control('/__fake/scenario', { streams: { binance: { rate: 0 } } });
    store.resetLivePrices();
    const { manager, urls } = start();
    const release = manager.subscribePrice('binance', 'BTC/USDT');
    await vi.waitFor(() => expect(manager.getVenueStatus('binance')).toBe('live'), { timeout: 60_000, interval: 20 });
    await vi.waitFor(async () => {
      const state = await (await fetch(`${venues.url}/__fake/streams/state`)).json() as Record<string, Array<{ subscribed: string[] }>>;
      expect(state.binance?.[0]?.subscribed.length).toBeGreaterThan(0);
    }, { timeout: 60_000, interval: 20 });
    await control('/__fake/streams/push', { venue: 'binance', symbol: 'btcusdt', price: 64_321.5 });
    await vi.waitFor(() => {
      store.flushLivePrices();
      expect(store.useLivePrices.getState().prices['binance:BTC/USD']).toMatchObject({ price: 64_321.5, source: 'ws' });
    }, { timeout: 60_000, interval: 20 });
    expect(urls).toEqual([`${venues.url.replace('http', 'ws')}/binance/ws`]);
    release();
    manager.dispose();
  });

  it('polls Binance once its stream refused twice, never turning to Binance.US', async () => {
    await control('/__fake/scenario', { streams: { binance: { refuse: true } } });
    const { manager, urls, polls } = start();
    manager.subscribePrice('binance', 'ETH/USDT');
    await vi.waitFor(() => expect(manager.getVenueStatus('binance')).toBe('blocked'), { timeout: 60_000, interval: 20 });
    expect(urls).toHaveLength(2);
    expect(urls.every((u) => u.endsWith('/binance/ws'))).toBe(true);
    expect(polls.filter((p) => !p.stopped).map((p) => [p.exchange, p.keys()])).toEqual([['binance', ['binance:ETH/USD']]]);
    manager.dispose();
  });
});
