// The user's exchange accounts from the real program: signed in against the fake backend program,
// the page lists, connects and disconnects accounts and reads their live data through the bridge.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invoke, runLogs, startSignedInProgram } from './harness.mjs';

const MARK = 'SECRET-MARK-7f3a9c';

const scenario = {
  exchanges: {
    supported: ['binance', 'okx', 'mt5', 'x/../../state'],
    accounts: [
      {
        exchange: 'binance',
        name: 'Main',
        balances: [
          { asset: 'BTC', free: 0.5, locked: 0, usd_value: 25000 },
          { asset: 'USDT', free: 1000, usd_value: 1000 },
        ],
        total_usd: 26000,
        can_trade: true,
        currency: ' usdt ',
        positions: [{ symbol: 'BTCUSDT', side: 'buy', qty: 0.5, open_price: 48000, notional: -24000 }],
        orders: [{ id: 'o1', symbol: 'BTCUSDT', side: 'sell', type: 'limit', qty: 0.1, price: 60000 }],
        trades: [
          { id: 't1', symbol: 'BTCUSDT', side: 'buy', qty: 0.5, price: 48000, fee: 1.2, timestamp_ms: 1000, realized_pnl: 0 },
          { id: 't2', symbol: 'BTCUSDT', side: 'sell', qty: 0.1, price: 50000, timestamp_ms: 2000, realized_pnl: 200.5 },
          { id: 't3', symbol: 'DOGEUSDT', qty: 5 },
        ],
        activity: [{ id: 'a1', type: 'deposit', asset: 'USDT', amount: 1000, usd_value: 1000, status: 'done' }],
      },
      { exchange: 'okx', testnet: true, accountId: 'A1', name: 'Paper', total_usd: 10, orders: [] },
      { exchange: 'x/../../state', accountId: 'id#1', name: 'Odd', can_trade: true },
    ],
    connectErrors: [{ match: { api_key: 'refused-key' }, status: 401, error: 'invalid_credentials', detail: 'key refused' }],
  },
};

describe('exchange accounts in the real program', () => {
  let run;
  const call = (command, args) => invoke(run.program, command, args);
  // The program's page asks the backend on its own (account panel, status tick), so each check looks
  // at the requests of the path it is about.
  const httpRequests = async () => (await run.fake.requests()).filter((r) => r.kind === 'http');
  const lastRequest = async (pathPrefix) => (await httpRequests()).filter((r) => r.path.startsWith(pathPrefix)).at(-1);
  const sentTo = async (target) => {
    const seen = (await httpRequests()).filter((r) => r.target === target);
    assert.ok(seen.length > 0, `no request to ${target}`);
    return seen.at(-1);
  };
  const countTo = async (target) => (await httpRequests()).filter((r) => r.target === target).length;

  before(async () => {
    run = await startSignedInProgram({ scenario });
  });
  after(async () => {
    await run?.stop();
  });

  test('lists, connects and disconnects accounts', async () => {
    const listed = await call('exchanges_list');
    assert.equal(listed.ok, true, listed.e);
    assert.deepEqual(listed.v.supported, ['binance', 'okx', 'mt5', 'x/../../state']);
    assert.deepEqual(
      listed.v.exchanges.map((a) => [a.exchange, a.testnet, a.accountId ?? null, a.accountName]),
      [
        ['binance', false, null, 'Main'],
        ['okx', true, 'A1', 'Paper'],
        ['x/../../state', false, 'id#1', 'Odd'],
      ],
    );
    assert.equal((await lastRequest('/exchanges')).headers.authorization, 'Bearer at-SECRET');

    const payload = {
      exchange: 'mt5',
      connection_type: 'mt5_cloud',
      api_key: '5551234',
      api_secret: `${MARK}-password`,
      passphrase: 'Broker-Demo',
      testnet: true,
      scopes: ['read', 'trade'],
      accountName: 'Demo MT5',
      mt5_login: '5551234',
      mt5_password: `${MARK}-password`,
      mt5_server: 'Broker-Demo',
    };
    const connected = await call('exchanges_connect', { payload });
    assert.deepEqual(connected, { ok: true, v: { ok: true, exchange: 'mt5', accountId: 'acct-1' } });
    const sent = await lastRequest('/exchanges/connect');
    assert.equal(sent.method, 'POST');
    assert.deepEqual(sent.body, payload);

    const refused = await call('exchanges_connect', { payload: { ...payload, api_key: 'refused-key' } });
    assert.deepEqual(refused, { ok: false, e: 'invalid_credentials: key refused' });

    const disconnected = await call('exchanges_disconnect', {
      exchange: 'mt5',
      testnet: true,
      accountId: 'acct-1',
      action: 'disconnect',
    });
    assert.deepEqual(disconnected, { ok: true, v: { ok: true, removed: 1, action: 'disconnect' } });
    await sentTo('/exchanges/mt5?testnet=true&accountId=acct-1&action=disconnect');
    const again = await call('exchanges_disconnect', { exchange: 'mt5', testnet: true, accountId: 'acct-1' });
    assert.equal(again.ok, false);
    assert.match(again.e, /^DELETE \/exchanges\/mt5\?testnet=true&accountId=acct-1 → HTTP 404 Not Found$/);
    assert.equal((await call('exchanges_list')).v.exchanges.length, 3);
  });

  test('reads summary, orders, positions, trades and activity', async () => {
    const account = { exchange: 'binance', testnet: false, accountId: null };
    const summary = await call('live_exchange_account', account);
    assert.deepEqual(summary, {
      ok: true,
      v: {
        balances: [
          { asset: 'BTC', free: 0.5, locked: 0, usd_value: 25000 },
          { asset: 'USDT', free: 1000, locked: 0, usd_value: 1000 },
        ],
        total_usd_estimate: 26000,
        can_trade: true,
        currency: 'USDT',
      },
    });
    assert.deepEqual(await call('live_open_orders', account), {
      ok: true,
      v: [
        { id: 'o1', symbol: 'BTCUSDT', side: 'sell', type: 'limit', qty: 0.1, price: 60000, trigger_price: null, status: 'open', timestamp_ms: 0 },
      ],
    });
    assert.deepEqual(await call('live_positions', account), {
      ok: true,
      v: [
        { exchange: 'binance', symbol: 'BTCUSDT', side: 'buy', qty: 0.5, avg_price: 48000, current_price: 0, pnl: 0, sl: 0, tp: 0, opened_at_ms: 0, notional: 24000 },
      ],
    });

    // The cached BTC balance names the symbols; the realized profit comes through.
    const trades = await call('live_recent_trades', { ...account, limit: 100 });
    assert.equal(trades.ok, true, trades.e);
    assert.deepEqual(
      trades.v.map((t) => [t.id, t.side, t.realized_pnl]),
      [
        ['t1', 'buy', 0],
        ['t2', 'sell', 200.5],
      ],
    );
    await sentTo('/exchanges/binance/trades?limit=100&symbols=BTCUSDT%2CBTCUSD%2CBTC%2FUSD');

    const activity = await call('live_activity', account);
    assert.deepEqual(activity.v, [
      { id: 'a1', type: 'deposit', asset: 'USDT', amount: 1000, usd_value: 1000, side: null, counter_asset: null, counter_amount: null, status: 'done', timestamp_ms: 0 },
    ]);
    await sentTo('/exchanges/binance/activity?limit=100');

    // A paper account by its id; after a clear the summary is asked for again.
    const paper = { exchange: 'okx', testnet: true, accountId: 'A1' };
    assert.equal((await call('live_exchange_account', paper)).v.total_usd_estimate, 10);
    const paperTarget = '/exchanges/okx/account?testnet=true&accountId=A1';
    await sentTo(paperTarget);
    const before = await countTo(paperTarget);
    assert.equal((await call('live_exchange_account', paper)).ok, true);
    assert.equal(await countTo(paperTarget), before);
    assert.deepEqual(await call('clear_account_cache', { exchange: null, testnet: null, accountId: null }), { ok: true, v: null });
    assert.equal((await call('live_exchange_account', paper)).ok, true);
    assert.equal(await countTo(paperTarget), before + 1);
  });

  test('an exchange id that needs encoding arrives as one encoded segment', async () => {
    const odd = { exchange: 'x/../../state', accountId: 'id#1' };
    const summary = await call('live_exchange_account', odd);
    assert.deepEqual(summary, { ok: true, v: { balances: [], total_usd_estimate: 0, can_trade: true } });
    await sentTo('/exchanges/x%2F..%2F..%2Fstate/account?accountId=id%231');
    assert.equal((await call('live_positions', odd)).ok, true);

    const refused = await call('live_open_orders', { exchange: '..' });
    assert.deepEqual(refused, { ok: false, e: 'invalid exchange id ".."' });
  });

  test('the connection secrets appear in no log', () => {
    const logs = `${run.program.stderr()}\n${runLogs(run.program)}`;
    assert.ok(runLogs(run.program).length > 0, 'a run log was written');
    assert.doesNotMatch(logs, new RegExp(MARK));
  });
});
