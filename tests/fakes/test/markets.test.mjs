import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../backend.mjs';
import { startFakeMarkets } from '../markets.mjs';

const candles = [
  { time: 1_700_000_000, open: 10, high: 12, low: 9, close: 11, volume: 5 },
  { time: 1_700_003_600, open: 11, high: 13, low: 10, close: 12, volume: 6 },
  { time: 1_700_007_200, open: 12, high: 14, low: 11, close: 13 },
];

const markets = {
  binance: { BTCUSDT: { candles } },
  coinbase: { 'BTC-USD': { price: 110, prevClose: 100 } },
  kraken: { XXBTZUSD: { price: 110, prevClose: 100 } },
  okx: { 'BTC-USDT': { price: 110, prevClose: 100 } },
  bybit: { BTCUSDT: { price: 110, prevClose: 100 } },
  yahoo: { 'GC=F': { candles } },
};

async function until(check) {
  while (!check()) await new Promise((r) => setImmediate(r));
}

async function getJson(url) {
  const res = await fetch(url);
  return [res.status, await res.json()];
}

describe('fake market-data endpoints', () => {
  let fake;
  before(async () => {
    fake = await startFakeMarkets({ scenario: { markets } });
  });
  after(() => fake.close());

  it('answers each venue in its own shape, with or without a venue prefix', async () => {
    const cases = [
      ['/api/v3/klines?symbol=BTCUSDT&interval=1h&limit=2', [
        [1_700_003_600_000, '11', '13', '10', '12', '6', 1_700_003_659_999, '0', 0, '0', '0', '0'],
        [1_700_007_200_000, '12', '14', '11', '13', '0', 1_700_007_259_999, '0', 0, '0', '0', '0'],
      ]],
      ['/coinbase/api/v3/brokerage/market/products/BTC-USD',
        { product_id: 'BTC-USD', price: '110', price_percentage_change_24h: String((110 / 100 - 1) * 100) }],
      ['/0/public/Ticker?pair=XXBTZUSD', { error: [], result: { XXBTZUSD: { c: ['110', '1.0'], o: '100' } } }],
      ['/okx/api/v5/market/ticker?instId=BTC-USDT', { code: '0', msg: '', data: [{ instId: 'BTC-USDT', last: '110', open24h: '100' }] }],
      ['/v5/market/tickers?category=spot&symbol=BTCUSDT',
        { retCode: 0, retMsg: 'OK', result: { category: 'spot', list: [{ symbol: 'BTCUSDT', lastPrice: '110', prevPrice24h: '100' }] } }],
    ];
    for (const [path, expected] of cases) {
      const [status, body] = await getJson(fake.url + path);
      assert.equal(status, 200, path);
      assert.deepEqual(body, expected, path);
    }
    const [, chart] = await getJson(`${fake.url}/yahoo/v8/finance/chart/${encodeURIComponent('GC=F')}?interval=1d&range=2d`);
    assert.deepEqual(chart.chart.result[0].timestamp, candles.map((c) => c.time));
    assert.deepEqual(chart.chart.result[0].indicators.quote[0].volume, [5, 6, null]);
  });

  it('answers unknown symbols the way each venue does', async () => {
    const cases = [
      ['/api/v3/klines?symbol=NOPE&interval=1h', 400, { code: -1121, msg: 'Invalid symbol.' }],
      ['/kraken/0/public/Ticker?pair=NOPE', 200, { error: ['EQuery:Unknown asset pair'] }],
      ['/coinbase/api/v3/brokerage/market/products/NOPE-USD', 404, { error: 'NOT_FOUND', message: 'product not found' }],
    ];
    for (const [path, status, body] of cases) assert.deepEqual(await getJson(fake.url + path), [status, body], path);
  });

  it('records requests with the venue and fails a venue on demand', async () => {
    await fetch(`${fake.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ markets, status: { binanceus: 503 } }) });
    await fetch(`${fake.url}/__fake/reset`, { method: 'POST' });
    assert.equal((await fetch(`${fake.url}/binanceus/api/v3/klines?symbol=BTCUSDT&interval=1d`)).status, 503);
    const recorded = await (await fetch(`${fake.url}/__fake/requests`)).json();
    assert.deepEqual(recorded, [{ venue: 'binanceus', method: 'GET', path: '/api/v3/klines', query: { symbol: 'BTCUSDT', interval: '1d' } }]);
  });
});

describe('fake hourly candles', () => {
  const hour = (n) => 1_700_000_000 + n * 3600;
  const bars = [0, 1, 2].map((n) => ({ time: hour(n), open: n, high: n + 1, low: n - 1, close: n + 0.5, volume: 2 }));
  let fake;
  before(async () => {
    fake = await startFakeMarkets({
      scenario: { markets: { kraken: { XBTUSD: { candles: bars, resultName: 'XXBTZUSD' } }, coinbase: { 'BTC-USD': { candles: bars } } } },
    });
  });
  after(() => fake.close());

  it('answers Kraken rows after since under its own name and Coinbase candles newest first', async () => {
    const [, kraken] = await getJson(`${fake.url}/kraken/0/public/OHLC?pair=XBTUSD&interval=60&since=${hour(0)}`);
    assert.deepEqual(kraken, {
      error: [],
      result: { XXBTZUSD: [[hour(1), '1', '2', '0', '1.5', '1.5', '2', 1], [hour(2), '2', '3', '1', '2.5', '2.5', '2', 1]], last: hour(2) },
    });
    assert.deepEqual(await getJson(`${fake.url}/kraken/0/public/OHLC?pair=NOPE&interval=60`), [200, { error: ['EQuery:Unknown asset pair'] }]);
    const [, coinbase] = await getJson(
      `${fake.url}/coinbase/api/v3/brokerage/market/products/BTC-USD/candles?start=${hour(0)}&end=${hour(1)}&granularity=ONE_HOUR`,
    );
    assert.deepEqual(coinbase, {
      candles: [
        { start: String(hour(1)), low: '0', high: '2', open: '1', close: '1.5', volume: '2' },
        { start: String(hour(0)), low: '-1', high: '1', open: '0', close: '0.5', volume: '2' },
      ],
    });
  });

  it('fails or hangs a venue on demand', async () => {
    await fetch(`${fake.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ status: { kraken: 429 }, hang: { coinbase: true } }) });
    assert.equal((await fetch(`${fake.url}/kraken/0/public/OHLC?pair=XBTUSD`)).status, 429);
    const controller = new AbortController();
    const pending = fetch(`${fake.url}/coinbase/api/v3/brokerage/market/products/BTC-USD/candles`, { signal: controller.signal });
    await until(() => fake.requests().some((r) => r.venue === 'coinbase'));
    controller.abort();
    await assert.rejects(pending, { name: 'AbortError' });
  });
});

describe('fake backend routes and market proxies', () => {
  let backend;
  before(async () => {
    backend = await startFakeBackend({
      scenario: {
        markets,
        routes: [
          { path: '/cloud-mt5/ready', query: { mode: 'demo' }, responses: [{ body: { status: 'starting' } }, { body: { ready: true } }] },
          { path: '/cloud-mt5/ready', body: { status: 'live-route' } },
          { path: '/slow', hang: true },
        ],
      },
    });
  });
  after(() => backend.close());

  it('matches on the query and answers a sequence, the last reply repeating', async () => {
    const ready = `${backend.url}/cloud-mt5/ready?exchange=exness&mode=demo`;
    assert.deepEqual((await getJson(ready))[1], { status: 'starting' });
    assert.deepEqual((await getJson(ready))[1], { ready: true });
    assert.deepEqual((await getJson(ready))[1], { ready: true });
    assert.deepEqual((await getJson(`${backend.url}/cloud-mt5/ready?mode=live`))[1], { status: 'live-route' });
  });

  it('leaves a hung route unanswered', async () => {
    const controller = new AbortController();
    const pending = fetch(`${backend.url}/slow`, { signal: controller.signal });
    setTimeout(() => controller.abort(), 50);
    await assert.rejects(pending, { name: 'AbortError' });
  });

  it('serves the market proxies from the scenario', async () => {
    assert.deepEqual((await getJson(`${backend.url}/market/klines?symbol=BTCUSDT&interval=1h&limit=1`))[1], { ok: true, candles: [candles[2]] });
    assert.deepEqual((await getJson(`${backend.url}/market/yahoo?symbol=${encodeURIComponent('GC=F')}&interval=1d&range=2d`))[1].candles, candles);
    assert.deepEqual((await getJson(`${backend.url}/market/kraken-candles?pair=NOPE`))[1], { ok: false, error: 'no data' });
  });
});

describe('candles of the asked interval, cut as each venue cuts them', () => {
  const minutes = candles.map((c, i) => ({ ...c, time: 1_700_000_040 + i * 60 }));
  const scenario = {
    markets: {
      'binance-futures': { BTCUSDT: { candles, intervals: { '1m': minutes } } },
      coinbase: { 'BTC-USD': { candles, intervals: { '1m': minutes } } },
      kraken: { XXBTZUSD: { candles, intervals: { '1m': minutes } } },
      okx: { BTCUSDT: { candles } },
    },
    accountCandles: { 'my venue': { 'EUR/USD': { '1h': candles } } },
  };
  let fake;
  let backend;
  before(async () => {
    fake = await startFakeMarkets({ scenario });
    backend = await startFakeBackend({ scenario });
  });
  after(async () => {
    await fake.close();
    await backend.close();
  });

  it('answers futures klines and the listed interval, else the one candle list', async () => {
    const [, rows] = await getJson(`${fake.url}/binance-futures/fapi/v1/klines?symbol=BTCUSDT&interval=1m&endTime=${minutes[1].time * 1000}`);
    assert.deepEqual(rows.map((r) => r[0] / 1000), [minutes[0].time, minutes[1].time]);
    const [, hours] = await getJson(`${fake.url}/fapi/v1/klines?symbol=BTCUSDT&interval=4h&limit=1`);
    assert.deepEqual(hours.map((r) => r[0] / 1000), [candles[2].time]);
  });

  it('cuts the proxies: Coinbase between start and end, Kraken after since, the other feeds before endTime', async () => {
    const coinbase = await getJson(`${backend.url}/market/coinbase-candles?product_id=BTC-USD&granularity=ONE_MINUTE&start=${minutes[1].time}&end=${minutes[2].time}`);
    assert.deepEqual(coinbase[1].candles, minutes.slice(1));
    const kraken = await getJson(`${backend.url}/market/kraken-candles?pair=XXBTZUSD&interval=1&since=${minutes[0].time}`);
    assert.deepEqual(kraken[1].candles, minutes.slice(1));
    const okx = await getJson(`${backend.url}/market/okx/klines?symbol=BTCUSDT&interval=1h&limit=5&endTime=${candles[2].time * 1000}`);
    assert.deepEqual(okx[1].candles, candles.slice(0, 2));
  });

  it('answers per-account candles by the decoded venue, the last `limit`, and 404 for what it does not know', async () => {
    const [status, body] = await getJson(`${backend.url}/exchanges/my%20venue/candles?symbol=EUR%2FUSD&timeframe=1h&limit=1`);
    assert.equal(status, 200);
    assert.deepEqual(body.candles, [{ timestamp_ms: candles[2].time * 1000, open: 12, high: 14, low: 11, close: 13, volume: 0 }]);
    assert.equal((await getJson(`${backend.url}/exchanges/my%20venue/candles?symbol=EUR%2FUSD&timeframe=1m`))[0], 404);
  });
});
