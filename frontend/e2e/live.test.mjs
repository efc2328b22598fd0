import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeBackend } from '../../tests/fakes/backend.mjs';
import { startFakeMarkets } from '../../tests/fakes/markets.mjs';
import { HARNESS_DIR, servedBrowser, until } from './support.mjs';

// The /live socket and the public price feeds in Chromium: the real modules against the fake
// backend and the fake venues.
describe('live state in Chromium', () => {
  const served = servedBrowser(HARNESS_DIR);
  let backend;
  let markets;

  before(async () => {
    backend = await startFakeBackend();
    markets = await startFakeMarkets({
      scenario: {
        markets: {
          coinbase: { 'BTC-USD': { price: 43210, prevClose: 43000 } },
          okx: { 'BAD-USDT': { price: 1.25, prevClose: 1.2 }, 'BTC-USDT': { price: 42000, prevClose: 41000 } },
        },
        streams: Object.fromEntries(['binance', 'binanceus', 'bybit', 'coinbase-advanced', 'coinbase-exchange', 'kraken', 'okx']
          .map((venue) => [venue, { rate: 2, unsupported: ['BAD-USDT'] }])),
      },
    });
  });
  after(async () => {
    await backend?.close();
    await markets?.close();
  });

  const control = (base, path, body) => fetch(`${base}${path}`, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
  const liveSockets = () => control(backend.url, '/__fake/live/sockets');

  async function open(query) {
    const page = await served.newPage();
    const m = markets.url;
    const ws = m.replace('http', 'ws');
    await page.addInitScript(([apiBase, m, ws]) => {
      window.__ORBELINE_CONFIG__ = {
        apiBase,
        hosts: {
          binanceRest: `${m}/binance`, binanceUsRest: `${m}/binanceus`, coinbaseRest: `${m}/coinbase`, krakenRest: `${m}/kraken`,
          okxWeb: `${m}/okx`, bybitRest: `${m}/bybit`, quoteService: `${m}/yahoo`,
          binanceStream: `${ws}/binance`, binanceUsStream: `${ws}/binanceus`, bybitStream: `${ws}/bybit`,
          coinbaseAdvancedWs: `${ws}/coinbase-advanced`, coinbaseExchangeWs: `${ws}/coinbase-exchange`,
          krakenWs: `${ws}/kraken`, okxWs: `${ws}/okx`,
        },
      };
      localStorage.setItem('orbeline.auth-token', 'browser-token');
    }, [backend.url, m, ws]);
    await page.goto(`${served.url}/?fixture=live&${query}`);
    return page;
  }

  it('/live: a ticket, one subscribe for two holders, one new socket on "reconnect", closed at sign-out', async () => {
    const before = (await liveSockets()).length;
    const page = await open('venues=');
    await page.evaluate(() => {
      window.harnessLive.connect();
      window.harnessLive.hold('account:okx#live');
      window.harnessLive.hold('account:okx#live');
    });
    await page.waitForFunction(() => window.harnessLive.healthy(), null, { timeout: 60_000 });
    await until(async () => (await liveSockets()).slice(before).some((s) => s.subscribed.includes('account:okx#live')), 'subscribed');
    const requests = backend.requests();
    assert.equal(requests.filter((r) => r.path === '/live/ticket').at(-1).headers.authorization, 'Bearer browser-token');
    const subscribes = requests.filter((r) => r.kind === 'ws-message' && r.message?.type === 'subscribe').map((r) => r.message.channels);
    assert.equal(subscribes.flat().filter((c) => c === 'account:okx#live').length, 1);
    assert.deepEqual(requests.filter((r) => r.kind === 'ws-message' && r.message?.type === 'visibility').at(-1).message, { type: 'visibility', visible: true });

    await control(backend.url, '/__fake/live/command', { command: 'reconnect' });
    await until(async () => (await liveSockets()).slice(before).filter((s) => s.open).length === 1
      && (await liveSockets()).slice(before).length === 2
      && (await liveSockets()).at(-1).subscribed.length === 4, 'one new socket');
    assert.deepEqual((await liveSockets()).at(-1).subscribed, ['account:okx#live', 'killswitch', 'sentinel', 'threads']);
    assert.equal(backend.requests().filter((r) => r.kind === 'ws-refused').length, 0);

    await page.evaluate(() => window.harnessLive.disconnect());
    await until(async () => (await liveSockets()).slice(before).every((s) => !s.open), 'closed at sign-out');
    assert.equal(await page.evaluate(() => window.harnessLive.healthy()), false);
    await page.close();
  });

  it('BTC/USDT from each venue reaches the store from its stream', async () => {
    const venues = ['binance', 'binanceus', 'bybit', 'coinbase', 'kraken', 'okx'];
    const page = await open(`venues=${venues.join(',')}&symbols=BTC/USDT`);
    const keys = venues.map((v) => `${v}:BTC/USD`);
    await page.waitForFunction((keys) => keys.every((k) => window.harnessLive.prices()[k]?.source === 'ws'), keys, { timeout: 60_000 });
    for (const venue of venues) assert.equal(await page.evaluate((v) => window.harnessLive.status(v), venue), 'live');
    await page.screenshot({ path: '/tmp/i26-live-prices.png' });
    await page.close();
  });

  it('Coinbase refusing upgrades moves to its Exchange feed, then is blocked and polled', async () => {
    for (const venue of ['coinbase-advanced', 'coinbase-exchange']) await control(markets.url, '/__fake/streams', { venue, refuse: true });
    const startAt = markets.requests().length;
    try {
      const page = await open('venues=coinbase&symbols=BTC/USD');
      await page.waitForFunction(() => window.harnessLive.status('coinbase') === 'blocked', null, { timeout: 60_000 });
      const refused = markets.requests().slice(startAt).filter((r) => r.kind === 'ws-refused').map((r) => r.venue);
      assert.deepEqual(refused, ['coinbase-advanced', 'coinbase-advanced', 'coinbase-exchange', 'coinbase-exchange']);
      const polls = () => markets.requests().slice(startAt).filter((r) => r.venue === 'coinbase' && r.path?.includes('BTC-USD')).length;
      const first = polls();
      await until(async () => polls() > first, 'polled again');
      const record = await page.evaluate(() => window.harnessLive.prices()['coinbase:BTC/USD']);
      assert.deepEqual([record.price, record.source], [43210, 'poll']);
      await page.close();
    } finally {
      for (const venue of ['coinbase-advanced', 'coinbase-exchange']) await control(markets.url, '/__fake/streams', { venue, refuse: false });
    }
  });

  it('an OKX symbol refused with 60018 is polled alone, with its /live price channel', async () => {
    const startAt = markets.requests().length;
    const page = await open('venues=okx&symbols=BTC/USDT,BAD/USDT');
    await page.waitForFunction(() => {
      const p = window.harnessLive.prices();
      return p['okx:BTC/USD']?.source === 'ws' && p['okx:BAD/USD']?.source === 'poll';
    }, null, { timeout: 60_000 });
    assert.equal(await page.evaluate(() => window.harnessLive.prices()['okx:BAD/USD'].price), 1.25);
    assert.equal(await page.evaluate(() => window.harnessLive.status('okx')), 'live');
    await until(async () => (await liveSockets()).some((s) => s.open && s.subscribed.includes('prices:okx:BAD/USD')), '/live price channel');
    const polled = markets.requests().slice(startAt).filter((r) => r.venue === 'okx' && r.path === '/api/v5/market/ticker').map((r) => r.query.instId);
    assert.ok(polled.filter((id) => id === 'BAD-USDT').length >= 1);
    // BTC is polled once at subscription (a price before the stream delivers), never by the poller
    assert.ok(polled.filter((id) => id === 'BTC-USDT').length <= 1);
    await page.screenshot({ path: '/tmp/i26-live-okx.png' });
    await page.close();
  });
});
