import { once } from 'node:events';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { startFakeMarkets } from '../markets.mjs';

// A client socket that queues what it receives, so a test can wait for the next frame.
async function open(url) {
  const ws = new WebSocket(url);
  const frames = [];
  const waiting = [];
  ws.on('message', (data) => {
    const text = data.toString();
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
    const w = waiting.shift();
    if (w) w(value);
    else frames.push(value);
  });
  await once(ws, 'open');
  return { ws, next: () => (frames.length ? Promise.resolve(frames.shift()) : new Promise((r) => waiting.push(r))) };
}

const post = (base, path, body) => fetch(`${base}${path}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());

describe('fake venue streams', () => {
  let fake;
  let ws;
  before(async () => {
    fake = await startFakeMarkets({ scenario: { streams: { okx: { unsupported: ['BAD-USDT'] }, kraken: { unsupported: ['BAD/USD'] }, bybit: { unsupported: ['BADUSDT'] } } } });
    ws = fake.url.replace('http', 'ws');
  });
  after(() => fake.close());

  const cases = [
    ['binance', '/binance/ws', JSON.stringify({ method: 'SUBSCRIBE', params: ['btcusdt@trade', 'btcusdt@miniTicker'], id: 1 }),
      [{ result: null, id: 1 }], 'btcusdt', (t) => t.e === 'trade' && t.s === 'BTCUSDT' && t.p === '101'],
    ['bybit', '/bybit/v5/public/spot', JSON.stringify({ op: 'subscribe', args: ['tickers.BTCUSDT', 'tickers.BADUSDT'], req_id: '1' }),
      [{ success: false, ret_msg: 'Invalid symbol :[tickers.BADUSDT]', op: 'subscribe', req_id: '1' }], 'BTCUSDT',
      (t) => t.topic === 'tickers.BTCUSDT' && t.data.lastPrice === '101'],
    ['coinbase-advanced', '/coinbase-advanced', JSON.stringify({ type: 'subscribe', product_ids: ['BTC-USD'], channel: 'ticker' }),
      [(m) => m.channel === 'subscriptions'], 'BTC-USD', (t) => t.channel === 'ticker' && t.events[0].tickers[0].price === '101'],
    ['coinbase-exchange', '/coinbase-exchange', JSON.stringify({ type: 'subscribe', product_ids: ['BTC-USD'], channels: ['ticker', 'heartbeat'] }),
      [(m) => m.type === 'subscriptions'], 'BTC-USD', (t) => t.type === 'ticker' && t.price === '101'],
    ['kraken', '/kraken/v2', JSON.stringify({ method: 'subscribe', params: { channel: 'ticker', symbol: ['BTC/USD', 'BAD/USD'] } }),
      [{ method: 'subscribe', result: { channel: 'ticker', symbol: 'BTC/USD' }, success: true },
        { error: 'Currency pair not supported BAD/USD', method: 'subscribe', success: false, symbol: 'BAD/USD' }],
      'BTC/USD', (t) => t.channel === 'ticker' && t.data[0].last === 101],
    ['okx', '/okx/ws/v5/public', JSON.stringify({ op: 'subscribe', args: [{ channel: 'tickers', instId: 'BTC-USDT' }, { channel: 'tickers', instId: 'BAD-USDT' }] }),
      [{ event: 'subscribe', arg: { channel: 'tickers', instId: 'BTC-USDT' }, connId: 'fake' }, (m) => m.event === 'error' && m.code === '60018'],
      'BTC-USDT', (t) => t.arg.instId === 'BTC-USDT' && t.data[0].last === '101'],
  ];

  for (const [venue, path, subscribe, acks, symbol, isTick] of cases) {
    it(`${venue}: acknowledges (or refuses) in its own frames and sends pushed ticks`, async () => {
      const { ws: socket, next } = await open(`${ws}${path}`);
      socket.send(subscribe);
      for (const ack of acks) {
        const frame = await next();
        if (typeof ack === 'function') assert.ok(ack(frame), JSON.stringify(frame));
        else assert.deepEqual(frame, ack);
      }
      const pushed = await post(fake.url, '/__fake/streams/push', { venue, symbol, price: 101 });
      assert.equal(pushed.sent, 1);
      const tick = await next();
      assert.ok(isTick(tick), JSON.stringify(tick));
      socket.close();
    });
  }

  it('ticks one market: a socket that subscribes later hears the same price at the same moment as the first', async () => {
    const ticking = await startFakeMarkets({ scenario: { streams: { binance: { rate: 20, prices: { btcusdt: 90_000 } } } } });
    const wsUrl = `${ticking.url.replace('http', 'ws')}/binance/ws`;
    const subscribe = JSON.stringify({ method: 'SUBSCRIBE', params: ['btcusdt@trade', 'btcusdt@miniTicker'], id: 1 });
    const first = await open(wsUrl);
    const second = await open(wsUrl);
    try {
      first.ws.send(subscribe);
      await first.next();
      const heard = new Map();
      let last = -Infinity;
      const hear = async () => {
        const t = await first.next();
        last = t.E;
        heard.set(t.E, Number(t.p ?? t.c));
      };
      for (let n = 0; n < 3; n += 1) await hear();
      second.ws.send(subscribe);
      await second.next();
      for (let n = 0; n < 4; n += 1) {
        const t = await second.next();
        // The first socket's ticks up to this moment: one of them is this one.
        while (last < t.E) await hear();
        assert.equal(Number(t.p ?? t.c), heard.get(t.E), `the tick at ${t.E}`);
      }
    } finally {
      first.ws.close();
      second.ws.close();
      await ticking.close();
    }
  });

  it('answers the venues\' pings', async () => {
    for (const [path, ping, isPong] of [
      ['/okx/ws/v5/public', 'ping', (m) => m === 'pong'],
      ['/kraken/v2', JSON.stringify({ method: 'ping' }), (m) => m.method === 'pong'],
      ['/bybit/v5/public/spot', JSON.stringify({ op: 'ping' }), (m) => m.ret_msg === 'pong'],
    ]) {
      const { ws: socket, next } = await open(`${ws}${path}`);
      socket.send(ping);
      assert.ok(isPong(await next()), path);
      socket.close();
    }
  });

  it('refuses the upgrade, or stays silent, when told to', async () => {
    await post(fake.url, '/__fake/streams', { venue: 'coinbase-advanced', refuse: true });
    const refused = new WebSocket(`${ws}/coinbase-advanced`);
    assert.match((await once(refused, 'error'))[0].message, /403/);

    await post(fake.url, '/__fake/streams', { venue: 'binance', silent: true });
    const { ws: quiet } = await open(`${ws}/binance/ws`);
    quiet.send(JSON.stringify({ method: 'SUBSCRIBE', params: ['btcusdt@trade'], id: 9 }));
    // The subscription is held (the state says so) but nothing is answered.
    let state;
    do state = await (await fetch(`${fake.url}/__fake/streams/state`)).json();
    while (!state.binance?.some((s) => s.open && s.subscribed.includes('btcusdt')));
    assert.equal((await post(fake.url, '/__fake/streams/push', { venue: 'binance', symbol: 'btcusdt', price: 1 })).sent, 1);
    const got = [];
    quiet.on('message', (d) => got.push(d));
    await post(fake.url, '/__fake/streams/close', { venue: 'binance' });
    await once(quiet, 'close');
    assert.deepEqual(got, []);
    await post(fake.url, '/__fake/reset', {});
  });
});
