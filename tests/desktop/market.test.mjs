// Prices in the real program, signed in against the fake backend: quotes and mark prices of the
// exchange config.toml names, matched to the backend's tickers by name, and the direct hourly
// candles of Kraken and Coinbase from the venues' fake public hosts.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startFakeMarkets } from '../fakes/markets.mjs';
import { invoke, startSignedInProgram, until } from './harness.mjs';

const hourNow = Math.floor(Date.now() / 3_600_000) * 3600;
const bars = [3, 2, 1].map((n) => ({ time: hourNow - n * 3600, open: 100 + n, high: 110 + n, low: 90 + n, close: 105 + n, volume: 1 }));

const scenario = {
  exchanges: {
    tickers: {
      // A ticker for another instrument comes first.
      kraken: [{ symbol: 'ETHUSD', price: 2000 }, { symbol: 'SOLUSD', price: '150' }, { symbol: 'XBTUSD', price: 100 }],
      okx: { status: 502, error: 'upstream_down', detail: 'okx is down' },
    },
  },
};

describe('quotes, mark prices and direct candles in the real program', () => {
  let run, markets;
  const call = (command, args) => invoke(run.program, command, args);
  const activeExchange = (id) => {
    const root = join(run.program.home, '.orbeline');
    mkdirSync(root, { recursive: true });
    writeFileSync(join(root, 'config.toml'), `[trading]\nactive_exchange = "${id}"\n`);
  };
  // The page may name its own active exchange in config.toml as it settles (its account sync): the
  // test's is written again until the program quotes from it.
  const readsExchange = (args, id, done) => until(async () => {
    const r = await call('market_quote', args);
    if (done(r)) return r;
    activeExchange(id);
    return null;
  });
  const tickerRequests = async () =>
    (await run.fake.requests()).filter((r) => r.kind === 'http' && r.path.endsWith('/ticker')).map((r) => r.target);

  before(async () => {
    markets = await startFakeMarkets({
      scenario: { markets: { kraken: { XXBTZUSD: { candles: bars } }, coinbase: { 'BTC-USD': { candles: bars } } } },
    });
    run = await startSignedInProgram({ scenario, env: { ORBELINE_PUBLIC_HOSTS_BASE: markets.url } });
  });
  after(async () => {
    await run?.stop();
    await markets?.close();
  });

  test('quotes and marks come from the tickers of the configured exchange', async () => {
    activeExchange('kraken');
    const quote = await readsExchange({ symbol: 'BTC/USD' }, 'kraken', (r) => r.ok);
    assert.equal(quote.ok, true, quote.e);
    assert.deepEqual(
      { ...quote.v, timestamp_ms: 0 },
      { symbol: 'BTC/USD', bid: 99.99, ask: 100.01, last: 100, change_pct_24h: 0, timestamp_ms: 0 },
    );
    assert.ok(quote.v.timestamp_ms > 0);

    const marks = await call('get_mark_prices', { symbols: ['ETH/USD', 'BTC-USD', 'SOL/USD', 'DOGE/USD'] });
    assert.equal(marks.ok, true, marks.e);
    assert.deepEqual(marks.v.map((m) => [m.symbol, m.price]), [['ETH/USD', 2000], ['BTC-USD', 100]]);
    const sent = await tickerRequests();
    for (const target of ['/exchanges/kraken/ticker?symbols=XBTUSD', '/exchanges/kraken/ticker?symbols=ETHUSD,XBTUSD,SOLUSD,DOGEUSD'])
      assert.ok(sent.includes(target), sent.join(' '));

    assert.deepEqual(await call('market_quote', { symbol: 'DOGE/USD' }), { ok: false, e: 'no ticker for DOGE/USD' });
    activeExchange('okx');
    assert.deepEqual(await readsExchange({ symbol: 'BTC/USD' }, 'okx', (r) => r.e?.startsWith('upstream_down')), { ok: false, e: 'upstream_down: okx is down' });
    assert.deepEqual(await call('get_mark_prices', { symbols: ['BTC/USD'] }), { ok: true, v: [] });
  });

  test('direct candles come from the venues\' public hosts', async () => {
    const expected = bars.map(({ time, open, high, low, close }) => ({ time, open, high, low, close }));
    const kraken = await call('market_candles', { symbol: 'BTC/USD', exchange: 'kraken' });
    assert.equal(kraken.ok, true, kraken.e);
    assert.deepEqual(kraken.v, expected);
    const coinbase = await call('market_candles', { symbol: 'BTC/USD', exchange: 'coinbase' });
    assert.equal(coinbase.ok, true, coinbase.e);
    assert.deepEqual(coinbase.v, expected);
    assert.deepEqual(
      markets.requests().filter((r) => /OHLC|candles/.test(r.path)).map((r) => [r.venue, r.path]),
      [['kraken', '/0/public/OHLC'], ['coinbase', '/api/v3/brokerage/market/products/BTC-USD/candles']],
    );

    await fetch(`${markets.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ status: { kraken: 429 } }) });
    assert.deepEqual(await call('market_candles', { symbol: 'BTC/USD', exchange: 'kraken' }), {
      ok: false,
      e: 'kraken HTTP 429 Too Many Requests',
    });
    assert.deepEqual(await call('market_candles', { symbol: 'BTC/USD', exchange: 'binance' }), {
      ok: false,
      e: 'unsupported exchange for direct candles: binance',
    });
  });
});
