import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startFakeBackend } from '../backend.mjs';

test('keeps drawings per signed-in user, lets another device change them, and answers replay history by mode', async () => {
  const fake = await startFakeBackend({ scenario: { history: { mode: 'ok' } } });
  try {
    const call = (path, { token, body, method = body === undefined ? 'GET' : 'POST' } = {}) => fetch(`${fake.url}${path}`, {
      method, headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), 'content-type': 'application/json' }, ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
    }).then(async (r) => [r.status, await r.json()]);
    assert.equal((await call('/state/chart-drawings'))[0], 401);
    const [, pushed] = await call('/state/chart-drawings/BTCUSD', { token: 'a', body: { drawings: [{ id: 'd1' }] } });
    assert.equal(pushed.ok, true);
    assert.deepEqual((await call('/state/chart-drawings', { token: 'b' }))[1], { ok: true, symbols: {} });
    await call('/__fake/drawings', { body: { token: 'a', key: 'ETHUSD', drawings: [{ id: 'e' }] } });
    const [, mine] = await call('/state/chart-drawings', { token: 'a' });
    assert.deepEqual(Object.keys(mine.symbols).sort(), ['BTCUSD', 'ETHUSD']);
    assert.ok(mine.symbols.ETHUSD.updated_at_ms > pushed.updated_at_ms);

    const from = Date.now() - 3 * 3_600_000;
    const [, ok] = await call(`/exchanges/binance/history?symbol=BTC&timeframe=1h&from=${from}`);
    assert.equal(ok.reached, true);
    assert.ok(ok.candles.length > 150 && ok.candles.some((c) => c[0] < from));
    await fetch(`${fake.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ history: { mode: 'rate_limited' } }) });
    assert.deepEqual(await call(`/exchanges/binance/history?symbol=BTC&timeframe=1h&from=${from}`), [429, { ok: false, error: 'rate_limited' }]);
    await fetch(`${fake.url}/__fake/scenario`, { method: 'POST', body: JSON.stringify({ history: { mode: 'not_reached', firstMs: from + 3_600_000 } }) });
    const [, late] = await call(`/exchanges/binance/history?symbol=BTC&timeframe=1h&from=${from}`);
    assert.equal(late.reached, false);
    assert.ok(late.candles[0][0] >= from + 3_600_000);
  } finally {
    await fake.close();
  }
});
