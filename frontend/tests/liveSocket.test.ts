// The /live client with a fake socket and fake timers: channels by holders, heartbeat, health,
// back-off, "reconnect", and the account state the messages build.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLiveSocketClient, type LiveSocketClient } from '../src/core/live/client';
import { liveAccountKey, matchLiveAccountKey, parseLiveAccountKey } from '../src/core/live/keys';
import { FakeSocket } from './support/fakeSocket';

let sockets: FakeSocket[];
let tickets: number;
let client: LiveSocketClient;

function last(): FakeSocket {
  return sockets[sockets.length - 1]!;
}

async function settle(): Promise<void> {
  // the ticket is a promise: let it resolve
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  tickets = 0;
  client = createLiveSocketClient({
    createSocket: (url, protocols) => {
      const s = new FakeSocket(url, protocols);
      sockets.push(s);
      return s;
    },
    fetchTicket: async () => `t${++tickets}`,
    url: () => 'ws://backend/live',
    random: () => 0,
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('live account keys', () => {
  it.each([
    ['OKX', false, undefined, 'okx#live'],
    ['binance:main', true, 'sub1', 'binance#testnet#sub1'],
    ['kraken#x', false, 'Default', 'kraken#live'],
  ])('liveAccountKey(%s, %s, %s)', (exchange, testnet, account, key) => {
    expect(liveAccountKey(exchange, testnet, account)).toBe(key);
  });

  it('parses keys in lower case, with paper and demo as testnet', () => {
    expect(parseLiveAccountKey('OKX#Demo#ABC')).toEqual({ exchange: 'okx', mode: 'testnet', account: 'abc' });
    expect(parseLiveAccountKey('okx#live#default')).toEqual({ exchange: 'okx', mode: 'live' });
    expect(parseLiveAccountKey(' #live')).toBeNull();
  });

  it('matches keys as the panels ask for them', () => {
    const one = { 'binance#live': 1, 'okx#live': 1, 'okx#testnet#z': 1 };
    const two = { 'okx#live#a': 1, 'okx#live#b': 1 };
    const cases: Array<[Record<string, number>, string, string | null]> = [
      [one, 'Binance#Live', 'binance#live'],
      [one, 'okx#live#abc', 'okx#live'],
      [one, 'okx#testnet', 'okx#testnet#z'],
      [{ 'okx#live': 1, 'okx#live#q': 1 }, 'okx#live#abc', 'okx#live'],
      [two, 'okx#live#abc', null],
      [two, 'okx#live', null],
      [two, 'okx#live#b', 'okx#live#b'],
      [one, 'bybit#live', null],
    ];
    for (const [accounts, key, found] of cases) expect(matchLiveAccountKey(accounts, key)).toBe(found);
  });
});

describe('the /live client', () => {
  it('opens with "bearer" and a ticket, subscribes once per channel and unsubscribes at the last release', async () => {
    const a = client.subscribe('killswitch');
    const b = client.subscribe('killswitch');
    await settle();
    expect(sockets).toHaveLength(1);
    expect([last().url, last().protocols]).toEqual(['ws://backend/live', ['bearer', 't1']]);
    last().open();
    expect(last().frames()).toEqual([{ type: 'subscribe', channels: ['killswitch'] }, { type: 'visibility', visible: true }]);
    const c = client.subscribe('sentinel');
    client.subscribe('killswitch')();
    a();
    a();
    expect(last().frames().slice(2)).toEqual([{ type: 'subscribe', channels: ['sentinel'] }]);
    b();
    c();
    expect(last().frames().slice(3)).toEqual([
      { type: 'unsubscribe', channels: ['killswitch'] },
      { type: 'unsubscribe', channels: ['sentinel'] },
    ]);
  });

  it('reconnects after "reconnect" with one subscribe of every held channel', async () => {
    client.subscribe('killswitch');
    client.subscribe('prices:okx:BTC/USDT');
    await settle();
    last().open();
    last().receive({ type: 'reconnect' });
    expect(sockets[0]!.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(2);
    expect(last().protocols).toEqual(['bearer', 't2']);
    last().open();
    expect(last().frames()[0]).toEqual({ type: 'subscribe', channels: ['killswitch', 'prices:okx:BTC/USDT'] });
  });

  it('backs off 1, 2, 4 ... 30 s while it fails, and without a ticket', async () => {
    let ticket: string | null = null;
    client = createLiveSocketClient({
      createSocket: (url, protocols) => {
        const s = new FakeSocket(url, protocols);
        sockets.push(s);
        return s;
      },
      fetchTicket: async () => ticket,
      random: () => 0,
      url: () => 'ws://x/live',
    });
    client.subscribe('threads');
    await settle();
    expect(sockets).toHaveLength(0);
    ticket = 'ok';
    const waits: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      const before = sockets.length;
      let waited = 0;
      while (sockets.length === before) {
        await vi.advanceTimersByTimeAsync(250);
        waited += 250;
      }
      waits.push(waited);
      last().drop();
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it('keeps a socket that answers its pings and closes one that does not', async () => {
    const health: boolean[] = [];
    client.onHealth((h) => health.push(h));
    client.subscribe('killswitch');
    await settle();
    last().open();
    await vi.advanceTimersByTimeAsync(25_000);
    expect(last().frames().at(-1)).toMatchObject({ type: 'ping' });
    last().receive({ type: 'pong' });
    await vi.advanceTimersByTimeAsync(25_000 + 9_999);
    expect([last().closed, health]).toEqual([false, [true]]);
    await vi.advanceTimersByTimeAsync(1);
    expect([sockets[0]!.closed, health]).toEqual([true, [true, false]]);
  });

  it('passes objects to listeners after its own handling; bad frames and throwing listeners are ignored', async () => {
    const seen: unknown[] = [];
    client.onMessage(() => {
      throw new Error('boom');
    });
    const remove = client.onMessage((m) => seen.push(m));
    client.subscribe('x');
    await settle();
    last().open();
    for (const frame of ['[1]', 'null', '"text"', '{bad', JSON.stringify({ type: 'feed', seq: 3 })]) last().receive(frame);
    expect(seen).toEqual([{ type: 'feed', seq: 3 }]);
    remove();
    last().receive({ type: 'x' });
    expect(seen).toHaveLength(1);
  });

  it('when suspended, closes, stops reconnecting and sends every held channel after resuming', async () => {
    client.subscribe('account:okx#live');
    await settle();
    last().open();
    client.suspend();
    expect(last().closed).toBe(true);
    client.subscribe('orders:okx#live');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sockets).toHaveLength(1);
    client.resume();
    await settle();
    expect(sockets).toHaveLength(2);
    last().open();
    expect(last().frames()[0]).toEqual({ type: 'subscribe', channels: ['account:okx#live', 'orders:okx#live'] });
  });

  it('after a change of user opens at once with a new ticket; a ticket fetched before is never used', async () => {
    const pending: Array<(t: string | null) => void> = [];
    client = createLiveSocketClient({
      createSocket: (url, protocols) => {
        const s = new FakeSocket(url, protocols);
        sockets.push(s);
        return s;
      },
      fetchTicket: () => new Promise((r) => void pending.push(r)),
      url: () => 'ws://x/live',
      random: () => 0,
    });
    client.subscribe('killswitch');
    pending[0]!('first');
    await settle();
    last().open();
    // The socket drops and the next open waits for its ticket when the user changes.
    last().drop();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(pending).toHaveLength(2);
    client.reset();
    expect(sockets[0]!.closed).toBe(true);
    expect(pending).toHaveLength(3);
    pending[1]!('stale');
    pending[2]!('fresh');
    await settle();
    expect(sockets.map((s) => s.protocols[1])).toEqual(['first', 'fresh']);
  });

  it('a sign-in does not wait for the back-off of the failures before it', async () => {
    let signedIn = false;
    client = createLiveSocketClient({
      createSocket: (url, protocols) => {
        const s = new FakeSocket(url, protocols);
        sockets.push(s);
        return s;
      },
      fetchTicket: async () => (signedIn ? 'ticket' : null),
      url: () => 'ws://x/live',
      random: () => 0,
    });
    client.subscribe('prices:binance:BTCUSDT');
    // Without a ticket the waits grow: 1, 2, 4, 8, 16 s.
    await vi.advanceTimersByTimeAsync(31_000);
    signedIn = true;
    client.resume();
    await settle();
    expect(sockets).toHaveLength(1);
  });

  it('a late ticket does not open a second socket', async () => {
    let resolve: (t: string) => void = () => undefined;
    client = createLiveSocketClient({
      createSocket: (url, protocols) => {
        const s = new FakeSocket(url, protocols);
        sockets.push(s);
        return s;
      },
      fetchTicket: () => new Promise((r) => { resolve = r; }),
      url: () => 'ws://x/live',
    });
    client.subscribe('a');
    client.subscribe('b');
    resolve('t');
    await settle();
    expect(sockets).toHaveLength(1);
  });
});
