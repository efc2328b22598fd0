import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startFakeBackend } from '../backend.mjs';

const accounts = [
  {
    exchange: 'binance',
    name: 'Main',
    connected_at: '2026-12-01T10:00:00Z',
    balances: [{ asset: 'BTC', free: 0.5 }],
    total_usd: 50000,
    currency: 'usd',
    positions: [{ symbol: 'BTCUSDT', qty: 0.1 }],
    orders: [{ id: 'o1', symbol: 'BTCUSDT' }],
    trades: [
      { id: 't1', symbol: 'BTCUSDT' },
      { id: 't2', symbol: 'ETHUSDT' },
      { id: 't3', symbol: 'BTCUSDT' },
    ],
    activity: [{ id: 'a1' }, { id: 'a2' }],
  },
  { exchange: 'okx', testnet: true, accountId: 'A1', name: 'Paper 1', can_trade: false },
  { exchange: 'okx', testnet: true, accountId: 'A2', answer: { status: 'connecting' } },
  { exchange: 'a#b/c', accountId: 'x y', connection_type: 'mt5_cloud', server: 'Demo-1', isMt5: true },
];

const scenario = {
  routes: [{ method: 'GET', path: '/exchanges/kraken/account', status: 429, body: { error: 'rate_limited' } }],
  exchanges: {
    supported: ['binance', 'okx', 'kraken', 'a#b/c'],
    accounts,
    connectErrors: [{ match: { api_key: 'bad' }, status: 401, error: 'invalid_credentials', detail: 'key refused' }],
    tickers: {
      kraken: [{ symbol: 'ETHUSD', price: 2000 }, { price: '1' }, { symbol: 'XBTUSD', price: 100 }],
      okx: { status: 502, error: 'upstream_down', detail: 'okx is down' },
      bybit: { body: { tickers: {} } },
    },
  },
};

describe('the fake backend\'s exchange accounts', () => {
  let fake;
  const call = async (method, path, body) => {
    const res = await fetch(`${fake.url}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };
  before(async () => {
    fake = await startFakeBackend({ scenario });
  });
  beforeEach(async () => {
    await fetch(`${fake.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify(scenario) });
  });
  after(async () => fake?.close());

  it('lists the connection records and the supported venues', async () => {
    const { status, body } = await call('GET', '/exchanges');
    assert.equal(status, 200);
    assert.deepEqual(body.supported, ['binance', 'okx', 'kraken', 'a#b/c']);
    assert.deepEqual(body.exchanges[0], {
      exchange: 'binance',
      testnet: false,
      accountName: 'Main',
      exchangeKey: 'binance:live:default',
      connection_type: 'rest',
      scopes: ['read', 'trade'],
      connected_at: '2026-12-01T10:00:00Z',
      currency: 'usd',
    });
    assert.equal(body.exchanges[3].server, 'Demo-1');
    assert.equal(body.exchanges[3].isMt5, true);
    assert.equal(body.exchanges[3].connection_type, 'mt5_cloud');
  });

  it('selects the account of each live path by testnet and accountId', async () => {
    const cases = [
      ['/exchanges/binance/account', { ok: true, exchange: 'binance', total_usd: 50000, can_trade: true }],
      ['/exchanges/okx/account?testnet=true&accountId=A1', { ok: true, accountId: 'A1', can_trade: false }],
      ['/exchanges/okx/account?testnet=true&accountId=A2', { ok: true, status: 'connecting' }],
      ['/exchanges/a%23b%2Fc/open-orders?accountId=x%20y', { ok: true, orders: [] }],
      ['/exchanges/binance/trades?limit=20&symbols=BTCUSDT%2CSOLUSDT', { ok: true }],
      ['/exchanges/binance/activity?limit=1', { ok: true, activity: [{ id: 'a1' }] }],
    ];
    for (const [path, want] of cases) {
      const { status, body } = await call('GET', path);
      assert.equal(status, 200, path);
      for (const [k, v] of Object.entries(want)) assert.deepEqual(body[k], v, `${path} ${k}`);
    }
    const trades = await call('GET', '/exchanges/binance/trades?limit=1&symbols=BTCUSDT');
    assert.deepEqual(trades.body.trades, [{ id: 't1', symbol: 'BTCUSDT' }]);

    const misses = [
      '/exchanges/binance/account?testnet=true',
      '/exchanges/okx/account?testnet=true', // two paper accounts, neither the default
      '/exchanges/okx/account?testnet=true&accountId=A3',
      '/exchanges/a%23b%2Fc/account', // its one account has an id, but is the only one: found
    ];
    const statuses = [];
    for (const path of misses) statuses.push((await call('GET', path)).status);
    assert.deepEqual(statuses, [404, 404, 404, 200]);
    assert.deepEqual((await call('GET', '/exchanges/okx/account?testnet=true')).body, {
      error: 'not_connected',
      detail: 'no okx account is connected',
    });
  });

  it('records requests as they arrived and lets routes win', async () => {
    await fetch(`${fake.url}/__fake/reset`, { method: 'POST' });
    await call('GET', '/exchanges/a%23b%2Fc/account?accountId=x%20y');
    assert.deepEqual((await call('GET', '/exchanges/kraken/account')).body, { error: 'rate_limited' });
    const recorded = fake.requests();
    assert.equal(recorded[0].target, '/exchanges/a%23b%2Fc/account?accountId=x%20y');
    assert.equal(recorded[0].path, '/exchanges/a%23b%2Fc/account');
    assert.deepEqual(recorded[0].query, { accountId: 'x y' });
  });

  it('connects and disconnects accounts, keeping no credentials', async () => {
    const refused = await call('POST', '/exchanges/connect', { exchange: 'okx', api_key: 'bad', api_secret: 'S' });
    assert.deepEqual(refused, { status: 401, body: { error: 'invalid_credentials', detail: 'key refused' } });
    assert.equal((await call('POST', '/exchanges/connect', { exchange: 'ftx' })).body.error, 'unsupported_exchange');
    assert.equal((await call('POST', '/exchanges/connect', [1])).status, 400);

    const added = await call('POST', '/exchanges/connect', {
      exchange: 'kraken',
      api_key: 'k',
      api_secret: 'SECRET',
      testnet: true,
      accountName: 'Kr',
    });
    assert.deepEqual(added, { status: 200, body: { ok: true, exchange: 'kraken', accountId: 'acct-1' } });
    const listed = (await call('GET', '/exchanges')).body.exchanges;
    assert.equal(listed.length, 5);
    assert.doesNotMatch(JSON.stringify(listed), /SECRET/);
    assert.equal(listed[4].accountName, 'Kr');
    assert.equal((await call('GET', '/exchanges/kraken/open-orders?testnet=true')).status, 200);

    const gone = await call('DELETE', '/exchanges/okx?testnet=true&accountId=A1&action=disconnect');
    assert.deepEqual(gone.body, { ok: true, removed: 1, action: 'disconnect' });
    assert.equal((await call('DELETE', '/exchanges/okx?testnet=true&accountId=A1')).status, 404);
    assert.equal((await call('DELETE', '/exchanges/a%23b%2Fc?accountId=x%20y')).status, 200);
    assert.equal((await call('GET', '/exchanges')).body.exchanges.length, 3);
  });

  it('answers tickers as the scenario lists them, whatever was asked', async () => {
    const cases = [
      ['/exchanges/kraken/ticker?symbols=XBTUSD', 200, { tickers: scenario.exchanges.tickers.kraken }],
      ['/exchanges/okx/ticker?symbols=BTCUSDT', 502, { error: 'upstream_down', detail: 'okx is down' }],
      ['/exchanges/bybit/ticker?symbols=BTCUSDT', 200, { tickers: {} }],
      ['/exchanges/binance/ticker?symbols=BTCUSDT', 404, { error: 'not_found', detail: 'no tickers for binance' }],
    ];
    for (const [path, status, body] of cases) assert.deepEqual(await call('GET', path), { status, body }, path);
  });
  it('answers the catalogue, the outbound addresses, renames, health checks and exposure', async () => {
    assert.deepEqual(await call('GET', '/exchanges/catalog'), { status: 200, body: { ok: true, version: 1, exchanges: [], ctrader_oauth: false } });
    assert.deepEqual((await call('GET', '/exchanges/static-ip')).body, { ips: ['198.51.100.7', '198.51.100.8'] });
    assert.deepEqual((await call('POST', '/exchanges/alias', { exchange: 'okx', testnet: true, accountId: 'A1', alias: 'Renamed' })).body, { ok: true });
    assert.equal((await call('POST', '/exchanges/alias', { exchange: 'okx', testnet: false, alias: 'x' })).status, 404);
    const names = (await call('GET', '/exchanges')).body.exchanges.map((a) => a.accountName);
    assert.ok(names.includes('Renamed'));
    assert.deepEqual((await call('POST', '/exchanges/health', {})).body, { ok: true, checked: 4 });
    assert.deepEqual((await call('GET', '/exchanges/binance/exposure')).body,
      { ok: true, positions_count: 1, orders_count: 1, total_exposure_usd: 0, symbols: ['BTCUSDT'] });
  });

  it('refuses a MetaTrader login connected twice, and answers a one-time error once', async () => {
    await fetch(`${fake.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({
      exchanges: { connectErrors: [{ match: { mt5_login: '9' }, once: true, status: 409, error: 'environment_mismatch_to_live', detail: 'live login' }] },
    }) });
    const mt = { exchange: 'exness', connection_type: 'mt5_cloud', testnet: true, mt5_login: '9', mt5_password: 'P', mt5_server: 'Exness-MT5Trial' };
    assert.deepEqual((await call('POST', '/exchanges/connect', mt)).body, { error: 'environment_mismatch_to_live', detail: 'live login' });
    assert.equal((await call('POST', '/exchanges/connect', mt)).status, 200);
    assert.deepEqual(await call('POST', '/exchanges/connect', mt), { status: 409, body: { error: 'DUPLICATE_CONNECTION', detail: 'this account is already connected' } });
    assert.equal((await call('POST', '/exchanges/connect', { ...mt, testnet: false })).status, 200);
    assert.equal((await call('POST', '/exchanges/connect', { ...mt, accountId: 'acct-1' })).status, 200);
  });

  it('answers the equity a test sets, step by step, for the account it names', async () => {
    const equity = async (path) => (await call('GET', path)).body.total_usd;
    for (const total of [50_150, 49_850]) {
      assert.deepEqual(await call('POST', '/__fake/exchanges/equity', { exchange: 'binance', total_usd: total }), { status: 200, body: { ok: true } });
      assert.equal(await equity('/exchanges/binance/account'), total);
    }
    await call('POST', '/__fake/exchanges/equity', { exchange: 'okx', testnet: true, accountId: 'A1', total_usd: 7 });
    assert.equal(await equity('/exchanges/okx/account?testnet=true&accountId=A1'), 7);
    assert.equal(await equity('/exchanges/okx/account?testnet=true&accountId=A2'), 0);
    for (const body of [{ exchange: 'okx', total_usd: 1 }, { exchange: 'binance', total_usd: 'lots' }]) {
      assert.equal((await call('POST', '/__fake/exchanges/equity', body)).status, 404);
    }
    assert.ok(!(await (await fetch(`${fake.url}/__fake/requests`)).json()).some((r) => r.path.startsWith('/__fake')));
  });
});
