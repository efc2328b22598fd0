// What the demo's stand-ins answer behind the screens: the alert side (TradingView, alert channels,
// reminders, feedback) in the backend's own shapes and errors, and the state a demo keeps between
// runs.
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { startFakeBackend } from '../backend.mjs';
import { DEMO_REFUSED_KEY, demoBackendScenario } from '../demoScenario.mjs';
import { startStandIns } from '../../../scripts/demo.mjs';

async function call(base, method, path, body) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

describe('the demo backend', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend({ scenario: demoBackendScenario() });
  });
  after(() => fake?.close());

  it('gives a TradingView address, replaces it, and decides only alerts that wait', async () => {
    const first = (await call(fake.url, 'GET', '/tradingview/hook')).body.url;
    assert.match(first, /^http:\/\/127\.0\.0\.1:\d+\/tv\/demo-7f3a9c0e2b$/);
    const rotated = (await call(fake.url, 'POST', '/tradingview/hook/rotate', {})).body.url;
    assert.notEqual(rotated, first);
    assert.equal((await call(fake.url, 'GET', '/tradingview/hook')).body.url, rotated);

    const { events } = (await call(fake.url, 'GET', '/tradingview/events')).body;
    const waiting = events.find((e) => e.id === 'demo-tv-3');
    const approved = await call(fake.url, 'POST', `/tradingview/events/${encodeURIComponent(waiting.id)}/approve`, {});
    assert.equal(approved.body.event.status, 'placed');
    const again = await call(fake.url, 'POST', `/tradingview/events/${encodeURIComponent(waiting.id)}/reject`, {});
    assert.equal(again.status, 409);

    const { triggers } = (await call(fake.url, 'GET', '/tradingview/triggers')).body;
    assert.equal((await call(fake.url, 'DELETE', `/tradingview/triggers/${triggers[0].id}`)).status, 200);
    assert.deepEqual((await call(fake.url, 'GET', '/tradingview/triggers')).body.triggers, []);
  });

  it('keeps the alert webhook, refusing addresses the backend refuses', async () => {
    const listed = (await call(fake.url, 'GET', '/alerts/channels')).body;
    assert.equal(listed.webhook.url, 'https://alerts.example.com/orbeline');
    for (const [url, code] of [
      ['http://hooks.example.com/x', 'https_only'],
      ['https://127.0.0.1/x', 'private_address'],
      ['https://192.168.1.4/x', 'private_address'],
      ['https://intranet/x', 'private_address'],
      ['not an address', 'invalid'],
    ]) {
      const refused = await call(fake.url, 'POST', '/alerts/channels/webhook', { url });
      assert.equal(refused.status, 400, url);
      assert.equal(refused.body.error, code, url);
    }
    assert.equal((await call(fake.url, 'GET', '/alerts/channels')).body.webhook.url, listed.webhook.url, 'a refused address changes nothing');

    const saved = (await call(fake.url, 'POST', '/alerts/channels/webhook', { url: 'https://hooks.example.com/new' })).body;
    assert.equal(saved.webhook.url, 'https://hooks.example.com/new');
    assert.equal(saved.webhook.secret, listed.webhook.secret, 'the secret stays until it is replaced');
    const rotated = (await call(fake.url, 'POST', '/alerts/channels/webhook/rotate', {})).body;
    assert.notEqual(rotated.webhook.secret, listed.webhook.secret);
    const prefs = (await call(fake.url, 'POST', '/alerts/channels/prefs', { events: { trades: false } })).body;
    assert.deepEqual(prefs.events, { alerts: true, trades: false, safety: true });
    assert.deepEqual((await call(fake.url, 'POST', '/alerts/channels/test', {})).body.sent, { webhook: true });
    const removed = (await call(fake.url, 'DELETE', '/alerts/channels/webhook')).body;
    assert.equal(removed.webhook, null);
    assert.equal((await call(fake.url, 'POST', '/alerts/channels/webhook/rotate', {})).status, 400);
  });

  it('accepts feedback with text and refuses it without', async () => {
    const sent = { category: 'ux', body: 'The chooser looks good', rating: 5, app_version: '2.3.68-0000000', user_email: null, submitted_at: new Date().toISOString(), platform: 'desktop' };
    assert.deepEqual(await call(fake.url, 'POST', '/feedback', sent), { status: 200, body: { ok: true } });
    for (const bad of [{ ...sent, body: '   ' }, { ...sent, category: 'praise' }, null]) {
      const refused = await call(fake.url, 'POST', '/feedback', bad);
      assert.equal(refused.status, 400);
      assert.match(refused.body.detail, /^invalid_feedback: /);
    }
    const kept = (await call(fake.url, 'GET', '/__fake/alerts')).body;
    assert.deepEqual(kept.feedback, [sent]);
  });

  it('refuses the demo key and connects any other', async () => {
    const refused = await call(fake.url, 'POST', '/exchanges/connect', { exchange: 'bybit', api_key: DEMO_REFUSED_KEY, api_secret: 's' });
    assert.equal(refused.status, 401);
    assert.equal(refused.body.error, 'credentials_invalid');
    const mt5 = await call(fake.url, 'POST', '/exchanges/connect', { exchange: 'mt5', connection_type: 'mt5_cloud', mt5_login: '5551234', mt5_server: 'Demo-Server', testnet: true });
    assert.equal(mt5.status, 200);
  });
});

const paperAccount = async (base) => {
  const q = 'testnet=true&accountId=demo-paper';
  const account = (await call(base, 'GET', `/exchanges/binance/account?${q}`)).body;
  const { trades } = (await call(base, 'GET', `/exchanges/binance/trades?${q}`)).body;
  const holding = (asset) => account.balances.find((b) => b.asset === asset)?.total ?? 0;
  return { account, trades, holding };
};

describe('approved alerts reach the paper account', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend({ scenario: demoBackendScenario() });
  });
  after(() => fake?.close());

  it('an alert inside the per-order limit fills; one over it is refused with the reason and changes nothing', async () => {
    const start = await paperAccount(fake.url);
    const placed = (await call(fake.url, 'POST', '/tradingview/events/demo-tv-3/approve', {})).body.event;
    assert.equal(placed.status, 'placed');
    const filled = await paperAccount(fake.url);
    assert.equal(filled.holding('SOL'), start.holding('SOL') + 1);
    assert.ok(filled.holding('USDT') < start.holding('USDT') - 140, 'the cash paid for it');
    assert.equal(filled.trades.length, start.trades.length + 1);
    assert.deepEqual([filled.trades[0].symbol, filled.trades[0].side, filled.trades[0].qty], ['SOLUSDT', 'buy', 1]);

    // 0.01 BTC at 90,000 is about $900: over the paper account's $250 per-order limit.
    const refused = await call(fake.url, 'POST', '/tradingview/events/demo-tv-2/approve', {});
    assert.equal(refused.status, 200);
    assert.equal(refused.body.event.status, 'refused');
    assert.match(refused.body.event.outcome, /\$900\.00.*\$250\.00 per-order limit/);
    assert.deepEqual((await paperAccount(fake.url)).account, filled.account);
    assert.deepEqual((await paperAccount(fake.url)).trades, filled.trades);
    const listed = (await call(fake.url, 'GET', '/tradingview/events')).body.events.find((e) => e.id === 'demo-tv-2');
    assert.equal(listed.status, 'refused');
  });

  it('the user\'s own per-order limit is the one applied', async () => {
    await call(fake.url, 'POST', '/__fake/reset', {});
    const rule = { daily_loss_usd: 150, max_single_trade_usd: 1000, max_exposure_usd: 5000 };
    await call(fake.url, 'POST', '/state/risk-settings', { exchange_rules: { 'binance:paper:demo-paper': rule } });
    const placed = (await call(fake.url, 'POST', '/tradingview/events/demo-tv-2/approve', {})).body.event;
    assert.equal(placed.status, 'placed');
  });
});

describe('the demo agent', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend({ scenario: demoBackendScenario() });
  });
  after(() => fake?.close());

  // One turn on the backend's agent socket; elicitations are answered with `answer`. Resolves with
  // every frame of the turn once it completed.
  async function turn(text, answer = 'accept') {
    const { ticket } = (await call(fake.url, 'GET', '/agent/ticket')).body;
    const ws = new WebSocket(`${fake.url.replace('http', 'ws')}/agent`, ['bearer', ticket]);
    await once(ws, 'open');
    const frames = [];
    const done = new Promise((resolve) => {
      ws.on('message', (data) => {
        const frame = JSON.parse(String(data));
        frames.push(frame);
        if (frame.method === 'mcpServer/elicitation/request') ws.send(JSON.stringify({ id: frame.id, result: { action: answer, content: null } }));
        if (frame.method === 'turn/completed') resolve();
      });
    });
    ws.send(JSON.stringify({ id: 1, method: 'thread/start', params: {} }));
    ws.send(JSON.stringify({ id: 2, method: 'turn/start', params: { threadId: 'thread-1', input: [{ type: 'text', text }] } }));
    await done;
    ws.close();
    const said = frames.filter((f) => f.method === 'item/completed' && f.params.item.type === 'agentMessage').map((f) => f.params.item.text).join('\n');
    const tool = frames.find((f) => f.method === 'item/completed' && f.params.item.type === 'mcpToolCall')?.params.item;
    return { frames, said, tool, asked: frames.some((f) => f.method === 'mcpServer/elicitation/request') };
  }

  it('an order asked for waits on an approval and, approved, fills on the paper account', async () => {
    const start = await paperAccount(fake.url);
    const { said, tool, asked } = await turn('Buy a little BTC on my paper account');
    assert.equal(asked, true);
    assert.equal(tool.tool, 'place_order');
    assert.equal(tool.error, undefined);
    assert.match(said, /Bought \*\*0\.002 BTC\*\*/);
    const after = await paperAccount(fake.url);
    assert.equal(after.holding('BTC'), start.holding('BTC') + 0.002);
    assert.equal(after.trades[0].symbol, 'BTCUSDT');
    // The holding's entry is the average paid: the demo's 0.02 at 88,400 and this 0.002 at 90,000.
    const { entries } = (await call(fake.url, 'GET', '/exchanges/binance/entry-prices?symbols=BTC&testnet=true&accountId=demo-paper')).body;
    assert.ok(Math.abs(entries.BTC.avg_entry_price - (0.02 * 88_400 + 0.002 * 90_000) / 0.022) < 1e-6, String(entries.BTC.avg_entry_price));
  });

  it('a declined order buys nothing and is said so', async () => {
    const start = await paperAccount(fake.url);
    const { said, tool } = await turn('buy some BTC', 'decline');
    assert.equal(tool.error.message, 'declined by the user');
    assert.match(said, /You declined the order/);
    const after = await paperAccount(fake.url);
    assert.deepEqual([after.account, after.trades], [start.account, start.trades]);
  });

  it('proposals come on request only, and a declined one is never taken for a request', async () => {
    const cases = [
      ['Set up an Auto Mode run while I am away', /<auto_mode_proposal>/],
      ['Turn on the Sentinel for me', /<sentinel_proposal>/],
      ["DECLINED: please discard the insomnia proposal. Ask me what I'd like to do instead.", /^Understood, I have set that aside/],
      ["REJECTED: please discard this plan. Ask me what I'd like to do instead.", /^Understood, I have set that aside/],
      ['How is my account?', /Paper account check/],
    ];
    for (const [text, expected] of cases) {
      const { said, asked } = await turn(text);
      assert.match(said, expected, text);
      assert.doesNotMatch(said, /^echo:/, text);
      assert.equal(asked, false, text);
    }
  });
});

describe('a demo folder keeps risk limits and connections', () => {
  let dir;
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'fake-keep-'));
  });
  after(() => rm(dir, { recursive: true, force: true }));

  it('a second run starts with what the first one changed', async () => {
    const keep = join(dir, 'kept.json');
    const first = await startFakeBackend({ scenario: { ...demoBackendScenario(), keep } });
    const rule = { daily_loss_usd: 150, max_single_trade_usd: 75, max_exposure_usd: 900 };
    assert.equal((await call(first.url, 'POST', '/state/risk-settings', { exchange_rules: { 'binance:paper:demo-paper': rule } })).body.ok, true);
    const connected = (await call(first.url, 'POST', '/exchanges/connect', { exchange: 'mt5', mt5_login: '5551234', mt5_server: 'Demo-Server', testnet: true, accountName: 'My MT5' })).body;
    await first.close();

    const kept = JSON.parse(await readFile(keep, 'utf8'));
    const second = await startFakeBackend({ scenario: { ...demoBackendScenario(kept), keep } });
    try {
      assert.deepEqual((await call(second.url, 'GET', '/state/risk-settings')).body.settings.exchange_rules, { 'binance:paper:demo-paper': rule });
      const { exchanges } = (await call(second.url, 'GET', '/exchanges')).body;
      assert.deepEqual(exchanges.map((a) => [a.exchange, a.accountId, a.accountName]), [
        ['binance', 'demo-paper', 'Paper'],
        ['mt5', connected.accountId, 'My MT5'],
      ]);
      // A new connection gets an id of its own, not the kept account's.
      const next = (await call(second.url, 'POST', '/exchanges/connect', { exchange: 'okx', api_key: 'k', api_secret: 's' })).body;
      assert.notEqual(next.accountId, connected.accountId);
    } finally {
      await second.close();
    }
  });

  it('an unreadable kept file is set aside and the demo starts afresh', async () => {
    const demoDir = join(dir, 'demo');
    await mkdir(demoDir, { recursive: true });
    await writeFile(join(demoDir, 'kept.json'), '{"riskSettings": ');
    const demo = await startStandIns({ dir: demoDir, baseEnv: { PATH: process.env.PATH } });
    try {
      assert.equal((await call(demo.backend, 'GET', '/state/risk-settings')).body.settings, null);
      const aside = (await readdir(demoDir)).filter((f) => f.startsWith('kept.json.unreadable-'));
      assert.equal(aside.length, 1);
      assert.equal(await readFile(join(demoDir, aside[0]), 'utf8'), '{"riskSettings": ');
    } finally {
      demo.stop();
    }
  });
});
