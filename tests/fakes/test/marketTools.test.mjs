import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../backend.mjs';

const DAY = 86_400_000;

const marketTools = {
  scanRows: [{ symbol: 'SOL/USD', price: 140, met: 1, score: 2.5, matched: true }],
  heatmap: { crypto_top: [{ symbol: 'BTCUSDT', price: 65000, changePct: 1.2, volume: 900 }] },
  journalAccounts: [{ key: 'kraken||paper', label: 'kraken', exchange: 'kraken', testnet: true, currency: 'USD' }],
  journal: { 'kraken||paper': { current: { active: true, fills: 2, trades: [{ symbol: 'BTC/USD', pnl: 50, day: 0, who: 'agent' }] }, '2024-05-06': { active: true, fills: 0, trades: [] } } },
  tradeNotes: [{ id: 'n1', kind: 'open', symbol: 'BTC/USD', created_ms: 1, reason: 'breakout' }],
};

describe('fake market tools', () => {
  let fake;
  const call = async (method, path, body) => {
    const res = await fetch(fake.url + path, { method, headers: { 'content-type': 'application/json' }, ...(body ? { body: JSON.stringify(body) } : {}) });
    return [res.status, await res.json()];
  };
  before(async () => {
    fake = await startFakeBackend({ scenario: { marketTools } });
  });
  after(() => fake.close());

  it('scans and maps, and refuses a universe it has no tiles for', async () => {
    const [, scan] = await call('POST', '/screener/scan', { conditions: [{ type: 'rsi' }], interval: '4h', exchange: 'kraken' });
    assert.deepEqual([scan.ok, scan.timeframe, scan.condition_count, scan.rows.length], [true, '4h', 1, 1]);
    const [, map] = await call('GET', '/screener/heatmap?universe=crypto_top&exchange=&testnet=true');
    assert.deepEqual([map.ok, map.public_feed, map.tiles[0].symbol], [true, true, 'BTCUSDT']);
    const [, none] = await call('GET', '/screener/heatmap?universe=us_stocks&exchange=kraken&testnet=false');
    assert.deepEqual(none, { ok: false, error: 'needs_venue' });
  });

  it("answers journal weeks: this week's trades in the week, a past week, another account's", async () => {
    const [, now] = await call('GET', '/me/journal/week?account=kraken%7C%7Cpaper');
    assert.equal(now.in_progress, true);
    assert.equal(now.report.trades[0].close_ts, now.report.week_start + 12 * 3_600_000);
    const [, past] = await call('GET', '/me/journal/week?week=2024-05-08&account=kraken%7C%7Cpaper');
    assert.deepEqual([past.in_progress, past.report.week_start, past.report.trades.length], [false, Date.UTC(2024, 4, 6), 0]);
    const [, other] = await call('GET', '/me/journal/week?account=binance%7C%7Clive');
    assert.equal(other.account_key, 'kraken||paper');
    assert.ok(other.report.week_end - other.report.week_start === 7 * DAY);
  });

  it('keeps posted notes and records the request', async () => {
    const [bad] = await call('POST', '/me/trade-notes', { symbol: 'BTC/USD', reason: '  ' });
    assert.equal(bad, 400);
    const [, saved] = await call('POST', '/me/trade-notes', { symbol: 'BTC/USD', reason: ' learned ', side: 'buy' });
    assert.equal(saved.note.reason, 'learned');
    const [, list] = await call('GET', '/me/trade-notes?since=0&limit=1000');
    assert.deepEqual(list.notes.map((n) => n.reason), ['breakout', 'learned']);
    const log = await (await fetch(`${fake.url}/__fake/requests`)).json();
    assert.ok(log.some((r) => r.method === 'POST' && r.path === '/me/trade-notes' && r.body.reason === ' learned '));
  });
});
