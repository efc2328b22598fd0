// The account state /live builds, and what connectLiveSocket routes to the other stores, with the
// page's own client on a fake socket.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from './support/fakeSocket';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

type Live = typeof import('../src/core/live');
let live: Live;
let targets: typeof import('../src/core/live/targets');
let prices: typeof import('../src/core/prices/store');
let trading: typeof import('../src/core/tradingState');
let sockets: FakeSocket[];

function last(): FakeSocket {
  return sockets[sockets.length - 1]!;
}

/** The client's current socket, opened; after an earlier test's close it may take a back-off. */
async function openSocket(): Promise<FakeSocket> {
  const socket = await vi.waitFor(() => {
    const current = sockets.find((s) => !s.closed);
    expect(current).toBeDefined();
    return current!;
  }, WAIT);
  if (socket.readyState === 0) socket.open();
  return socket;
}

beforeAll(async () => {
  sockets = [];
  vi.stubGlobal('WebSocket', class extends FakeSocket {
    constructor(url: string, protocols: string[]) {
      super(url, protocols);
      sockets.push(this);
    }
  });
  vi.resetModules();
  live = await import('../src/core/live');
  targets = await import('../src/core/live/targets');
  prices = await import('../src/core/prices/store');
  trading = await import('../src/core/tradingState');
});

beforeEach(() => {
  installFakeShell({ api_get: () => ({ ticket: 'tk' }) });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('live account state', () => {
  it('builds snapshots, orders and feed states from the messages and empties them when health goes', async () => {
    const release = live.subscribeLiveAccount('okx#live');
    const socket = await openSocket();
    expect(live.useLiveSocket.getState().socketHealthy).toBe(true);
    socket.receive({ type: 'account', exchangeKey: 'okx#live', data: { equity: 5, currency: 'USD' }, full: false });
    socket.receive({ type: 'account', exchangeKey: 'okx#live', data: { equity: 6 }, full: false });
    socket.receive({ type: 'orders', exchangeKey: 'okx#live', data: { open: [{ id: 1 }], events: [] } });
    socket.receive({ type: 'feed', exchangeKey: 'okx#testnet', state: 'reconnecting' });
    socket.receive({ type: 'error', channel: 'orders:bybit#live' });
    const { accounts, isHealthy } = live.useLiveSocket.getState();
    expect(accounts['okx#live']).toEqual({ snapshot: { equity: 6, currency: 'USD' }, openOrders: [{ id: 1 }], feedState: 'live' });
    expect([accounts['okx#testnet']?.feedState, accounts['bybit#live']?.feedState]).toEqual(['reconnecting', 'stopped']);
    expect([isHealthy(), isHealthy('OKX#Live'), isHealthy('bybit#live'), isHealthy('kraken#live')]).toEqual([true, true, false, false]);

    socket.receive({ type: 'account', exchangeKey: 'okx#live', data: { equity: 7 }, full: true });
    expect(live.useLiveSocket.getState().accounts['okx#live']?.snapshot).toEqual({ equity: 7 });

    vi.useFakeTimers();
    socket.close();
    const after = live.useLiveSocket.getState();
    expect([after.socketHealthy, after.accounts['okx#live']?.snapshot, after.accounts['okx#live']?.openOrders, after.accounts['bybit#live']?.feedState])
      .toEqual([false, null, null, 'stopped']);
    // the client reconnects after its back-off; the next tests use that socket
    await vi.advanceTimersByTimeAsync(2_000);
    vi.useRealTimers();
    release();
  });

  it('invalidates the polled queries once for a burst of fills', async () => {
    // an invalidation also clears the shell's account cache: counted here
    const shell = installFakeShell({ api_get: () => ({ ticket: 'tk' }), clear_account_cache: () => null });
    live.subscribeLiveAccount('okx#live');
    const socket = await openSocket();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    socket.receive({ type: 'orders', exchangeKey: 'okx#live', data: { open: [], events: [{ kind: 'partial' }, { kind: 'filled' }] } });
    vi.advanceTimersByTime(200);
    socket.receive({ type: 'orders', exchangeKey: 'okx#live', data: { open: [], events: [{ kind: 'filled' }] } });
    socket.receive({ type: 'orders', exchangeKey: 'okx#live', data: { open: [], events: [{ kind: 'cancelled' }] } });
    vi.advanceTimersByTime(1000);
    expect(shell.calls.filter((c) => c.command === 'clear_account_cache')).toHaveLength(1);
  });
});

describe('frames that cannot be read', () => {
  const BEFORE = { snapshot: { equity: 5 }, openOrders: [{ id: 1 }], feedState: 'live' };
  it.each<[string, Record<string, unknown>]>([
    ['account data as a list', { type: 'account', exchangeKey: 'okx#live', data: [{ equity: 0 }], full: true }],
    ['account data of null', { type: 'account', exchangeKey: 'okx#live', data: null, full: true }],
    ['an account key as a number', { type: 'account', exchangeKey: 7, data: { equity: 0 }, full: true }],
    ['orders data as text', { type: 'orders', exchangeKey: 'okx#live', data: 'open' }],
    ['orders without a key', { type: 'orders', data: { open: [] } }],
    ['a feed state as a number', { type: 'feed', exchangeKey: 'okx#live', state: 0 }],
    ['a feed state of null', { type: 'feed', exchangeKey: 'okx#live', state: null }],
    ['price ticks as a record', { type: 'prices', exchange: 'okx', ticks: { symbol: 'BTC', price: 1 } }],
  ])('%s changes nothing and is reported once', async (_case, frame) => {
    const { resetReadReports } = await import('../src/core/schema');
    resetReadReports();
    const release = live.subscribeLiveAccount('okx#live');
    const socket = await openSocket();
    socket.receive({ type: 'account', exchangeKey: 'okx#live', data: { equity: 5 }, full: true });
    socket.receive({ type: 'orders', exchangeKey: 'okx#live', data: { open: [{ id: 1 }], events: [] } });
    socket.receive({ type: 'feed', exchangeKey: 'okx#live', state: 'live' });
    const accounts = live.useLiveSocket.getState().accounts;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      socket.receive(frame);
      socket.receive(frame);
      expect(live.useLiveSocket.getState().accounts).toBe(accounts);
      expect(live.useLiveSocket.getState().accounts['okx#live']).toEqual(BEFORE);
      expect(warn.mock.calls.filter(([note]) => String(note).startsWith('[live'))).toHaveLength(1);
    } finally {
      warn.mockRestore();
      release();
    }
  });

  it('reads the readable members and ticks beside unreadable ones, extra members and deep nesting included', async () => {
    const deep = `${'['.repeat(5000)}1${']'.repeat(5000)}`;
    const release = live.subscribeLiveAccount('okx#live');
    const socket = await openSocket();
    const ticks: Array<[string, number]> = [];
    const { sinks } = await import('../src/core/live/store');
    const sink = sinks.price;
    sinks.price = (_exchange, symbol, price) => void ticks.push([symbol, price]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const orders = live.useLiveSocket.getState().accounts['okx#live']?.openOrders ?? null;
    try {
      socket.receive(`{"type":"account","exchangeKey":"okx#live","data":{"equity":5,"deep":${deep}},"full":"yes","extra":${deep}}`);
      socket.receive({ type: 'orders', exchangeKey: 'okx#live', data: { open: 'none', events: 'filled' } });
      socket.receive({ type: 'prices', exchange: 'okx', ticks: [null, { symbol: 'BTC', price: '1' }, { symbol: 'ETH', price: 2, ts: 'now' }, [3]] });
      const entry = live.useLiveSocket.getState().accounts['okx#live'];
      // (the snapshot holds the deep member: compared by parts, so a failure can be printed)
      expect([entry?.snapshot?.equity, entry?.openOrders]).toEqual([5, orders]);
      expect(ticks).toEqual([['ETH', 2]]);
    } finally {
      sinks.price = sink;
      warn.mockRestore();
      release();
    }
  });
});

describe('connectLiveSocket', () => {
  it('routes prices, kill-switch bursts, threads by version and state notices; a missing target drops the message', async () => {
    const calls: string[] = [];
    const releaseRisk = targets.registerLiveTarget('riskSettings', { load: () => calls.push('limits') });
    targets.registerLiveTarget('cloudSync', { pullFromCloud: () => calls.push('pull') });
    const refresh = vi.spyOn(trading.useTradingState.getState(), 'refreshKillSwitch').mockResolvedValue();
    trading.useTradingState.setState({ refreshKillSwitch: refresh });
    const chats: string[] = [];
    window.addEventListener('ob:chat-changed', (e) => chats.push((e as CustomEvent<{ threadId: string }>).detail.threadId));

    const dispose = live.connectLiveSocket();
    expect(live.connectLiveSocket()).toBe(dispose);
    const socket = await openSocket();
    const subscribed = socket.frames().flatMap((f) => ((f as { type: string }).type === 'subscribe' ? (f as { channels: string[] }).channels : []));
    expect(subscribed).toEqual(expect.arrayContaining(['killswitch', 'sentinel', 'threads']));

    socket.receive({ type: 'prices', exchange: 'OKX', ticks: [{ symbol: 'BTC/USDT', price: 101, ts: 5 }, { symbol: 'ETH', price: 'x' }] });
    prices.flushLivePrices();
    expect(prices.useLivePrices.getState().prices['okx:BTC/USD']).toMatchObject({ price: 101, source: 'server' });

    socket.receive({ type: 'killswitch', data: {} });
    socket.receive({ type: 'killswitch', data: {} });
    socket.receive({ type: 'threads', data: { version: 4, thread_id: 'a' } });
    socket.receive({ type: 'threads', data: { version: 4, thread_id: 'b' } });
    socket.receive({ type: 'threads', data: { version: 5, thread_id: 'c' } });
    socket.receive({ type: 'state', what: 'limits' });
    socket.receive({ type: 'state', what: 'alerts' }); // no notices store registered
    socket.receive({ type: 'state', what: 'nonsense' });
    await vi.waitFor(() => expect(chats).toEqual(['a', 'c']), WAIT);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(calls).toEqual(['limits', 'pull']);
    releaseRisk();
    socket.receive({ type: 'state', what: 'limits' });
    expect(calls).toEqual(['limits', 'pull']);
    dispose();
  });

  it('stores relayed prices only within the bounds: a price out of them is refused and reported, a time in microseconds is read', async () => {
    const { resetReadReports } = await import('../src/core/schema');
    resetReadReports();
    prices.resetLivePrices();
    const dispose = live.connectLiveSocket();
    const socket = await openSocket();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const now = Date.now();
      socket.receive({ type: 'prices', exchange: 'okx', ticks: [{ symbol: 'BTC/USDT', price: 101, ts: now * 1000 }] });
      socket.receive({ type: 'prices', exchange: 'okx', ticks: [{ symbol: 'BTC/USDT', price: 1e300, ts: 1e300 }, { symbol: 'BTC/USDT', price: 5e15 }] });
      socket.receive({ type: 'prices', exchange: 'okx', ticks: [{ symbol: 'ETH/USDT', price: 2000, ts: 1e300 }] });
      prices.flushLivePrices();
      const stored = prices.useLivePrices.getState().prices;
      expect(stored['okx:BTC/USD']).toMatchObject({ price: 101, ts: now, source: 'server' });
      // A time that is none the tick's own: refused, and the price taken at its arrival.
      expect(stored['okx:ETH/USD']?.ts).toBeGreaterThanOrEqual(now);
      expect(stored['okx:ETH/USD']?.ts).toBeLessThan(now + 60_000);
      const notes = warn.mock.calls.map(([note]) => String(note));
      expect(notes).toEqual(expect.arrayContaining(['[live price] refused a price out of bounds', '[live price time] refused a time in no unit within the margin of now']));
    } finally {
      warn.mockRestore();
      dispose();
    }
  });

  it('acts on a state notice only for the kinds it knows, and reports an unreadable one once', async () => {
    const { resetReadReports } = await import('../src/core/schema');
    resetReadReports();
    const calls: string[] = [];
    const releaseRisk = targets.registerLiveTarget('riskSettings', { load: () => calls.push('limits') });
    const dispose = live.connectLiveSocket();
    const socket = await openSocket();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      for (const what of ['constructor', '__proto__', 'hasOwnProperty', 7, null, 7]) socket.receive({ type: 'state', what });
      socket.receive({ type: 'sentinel_activity', exchange: 'okx', data: [1] });
      socket.receive({ type: 'state', what: 'limits' });
      expect(calls).toEqual(['limits']);
      expect(warn.mock.calls.map(([note]) => String(note)).filter((note) => note.startsWith('[live'))).toEqual([
        '[live state] skipped 1 unreadable record', '[live sentinel activity] skipped 1 unreadable record',
      ]);
    } finally {
      warn.mockRestore();
      releaseRisk();
      dispose();
    }
  });

  it('on sign-out closes the socket, stops reconnecting and forgets the accounts; sign-in sends the held channels again', async () => {
    const dispose = live.connectLiveSocket();
    const panel = live.subscribeLiveAccount('okx#live');
    const socket = await openSocket();
    socket.receive({ type: 'account', exchangeKey: 'okx#live', data: { equity: 1 }, full: true });
    const count = sockets.length;
    vi.useFakeTimers();
    dispose();
    expect(socket.closed).toBe(true);
    expect(live.useLiveSocket.getState().accounts).toEqual({});
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sockets.length).toBe(count);
    vi.useRealTimers();

    live.connectLiveSocket();
    const again = await vi.waitFor(() => {
      expect(sockets.length).toBe(count + 1);
      return last();
    }, WAIT);
    again.open();
    expect((again.frames()[0] as { channels: string[] }).channels.sort()).toEqual(
      ['account:okx#live', 'killswitch', 'orders:okx#live', 'sentinel', 'threads'],
    );
    panel();
  });
});
