// What the demo's stand-ins answer behind the screens: the alert side (TradingView, alert channels,
// reminders, feedback) in the backend's own shapes and errors, and the state a demo keeps between
// runs.
import { readFileSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { startFakeBackend } from '../backend.mjs';
import { DEMO_PRICES, DEMO_REFUSED_KEY, demoBackendScenario, demoMarketsScenario } from '../demoScenario.mjs';
import { readTypedNumber } from '../demoAgent.mjs';
import { TEXTS } from '../demoTexts.mjs';

const dictionary = (language) => JSON.parse(readFileSync(new URL(`../../../frontend/src/core/i18n/${language}.json`, import.meta.url), 'utf8'));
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
  const today = (await call(base, 'GET', `/exchanges/binance/daily-pnl?${q}`)).body;
  return { account, trades, holding, today };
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

  it("today's result moves with the account's equity as it trades: the day's start stays", async () => {
    await call(fake.url, 'POST', '/__fake/reset', {});
    const start = await paperAccount(fake.url);
    (await call(fake.url, 'POST', '/tradingview/events/demo-tv-3/approve', {})).body.event;
    const filled = await paperAccount(fake.url);
    assert.notEqual(filled.account.total_usd, start.account.total_usd, 'the fee and the new valuation moved the equity');
    const dayStart = (a) => Math.round((a.account.total_usd - a.today.pnl_usd) * 100) / 100;
    assert.equal(dayStart(filled), dayStart(start));
  });

  it('the user\'s own per-order limit is the one applied', async () => {
    await call(fake.url, 'POST', '/__fake/reset', {});
    const rule = { daily_loss_usd: 150, max_single_trade_usd: 1000, max_exposure_usd: 5000 };
    await call(fake.url, 'POST', '/state/risk-settings', { exchange_rules: { 'binance:paper:demo-paper': rule } });
    const placed = (await call(fake.url, 'POST', '/tradingview/events/demo-tv-2/approve', {})).body.event;
    assert.equal(placed.status, 'placed');
  });
});

// One turn on the backend's agent socket in the interface language `language`; elicitations are
// answered with `answer`. Resolves with every frame of the turn once it completed.
async function agentTurn(base, text, answer = 'accept', language = 'en') {
  const { ticket } = (await call(base, 'GET', '/agent/ticket')).body;
  const ws = new WebSocket(`${base.replace('http', 'ws')}/agent`, ['bearer', ticket]);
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
  ws.send(JSON.stringify({ id: 1, method: 'thread/start', params: { language } }));
  ws.send(JSON.stringify({ id: 2, method: 'turn/start', params: { threadId: 'thread-1', input: [{ type: 'text', text }], language } }));
  await done;
  ws.close();
  const said = frames.filter((f) => f.method === 'item/completed' && f.params.item.type === 'agentMessage').map((f) => f.params.item.text).join('\n');
  const tools = frames.filter((f) => f.method === 'item/completed' && f.params.item.type === 'mcpToolCall').map((f) => f.params.item);
  const tool = frames.find((f) => f.method === 'item/completed' && f.params.item.type === 'mcpToolCall')?.params.item;
  return { frames, said, tool, tools, asked: frames.some((f) => f.method === 'mcpServer/elicitation/request') };
}

describe('the demo agent', () => {
  let fake;
  before(async () => {
    fake = await startFakeBackend({ scenario: demoBackendScenario() });
  });
  after(() => fake?.close());

  const turn = (text, answer = 'accept', language = 'en') => agentTurn(fake.url, text, answer, language);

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

  it("files the agent's reason with the trade it made, as its journal would", async () => {
    await turn('Verkaufe 0,002 BTC', 'accept', 'de');
    const [trade] = (await paperAccount(fake.url)).trades;
    const { notes } = (await call(fake.url, 'GET', '/me/trade-notes')).body;
    const note = notes.find((n) => n.order_id === trade.order_id);
    assert.deepEqual([note?.kind, note?.origin, note?.symbol, note?.side, note?.fill_ts], ['close', 'agent', 'BTC/USDT', 'sell', trade.timestamp_ms]);
    assert.match(note.reason, /^Ein Markt-Verkauf von 0,002 BTC auf dem Papierkonto/);
  });

  it("builds the journal's week from the account's own trades, the agent's included", async () => {
    const week = async (query = '') => (await call(fake.url, 'GET', `/me/journal/week?account=${encodeURIComponent('binance|demo-paper|paper')}${query}`)).body.report;
    const before = await week();
    const eth = before.trades.find((x) => x.symbol === 'ETH/USDT');
    assert.deepEqual([eth?.entry, eth?.exit, eth?.pnl, eth?.who, eth?.why_open], [3_021.2, 3_105, 41.3, 'agent', 'Held the 3,000 support on rising volume.']);
    const { trades } = await paperAccount(fake.url);
    await turn('Sell 0.002 BTC');
    const after = await week();
    assert.equal(after.fills, before.fills + 1);
    const btc = after.trades.filter((x) => x.symbol === 'BTC/USDT').at(-1);
    const [sale] = (await paperAccount(fake.url)).trades;
    assert.deepEqual([btc?.close_ts, btc?.who, btc?.exit], [sale.timestamp_ms, 'agent', sale.price]);
    assert.ok(trades.every((x) => x.timestamp_ms >= before.week_start), 'the demo trades fall in the current week');
    const lastWeek = new Date(before.week_start - 86_400_000).toISOString().slice(0, 10);
    assert.deepEqual([(await week(`&week=${lastWeek}`)).fills, (await week(`&week=${lastWeek}`)).trades], [0, []]);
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

  it('answers the Sentinel\'s arm note with a look at the account, in either mode, never a chart or an order', async () => {
    const rules = ' Begin 24/7 monitoring immediately. Do NOT propose an arming card. Introduce yourself briefly, pull a market snapshot, and state what you are watching.]';
    const notes = [
      `[SYSTEM: Didizaza Duvizeze has been armed on Binance (Paper) with permissions: WATCH AND TELL ONLY. You may not place, change, cancel or close anything on this account; report updates and signals instead. Drawdown alert level: 5%.${rules}`,
      `[SYSTEM: Didizaza Duvizeze has been armed on Binance (Paper) with permissions: drawdown guard, auto-execute trades. Drawdown shield: 5%. Custom directive: "sell the BTC on a chart break"${rules}`,
    ];
    for (const text of notes) {
      const { tools, said, asked } = await turn(text);
      assert.deepEqual(tools.map((t) => t.tool), ['get_balance'], text);
      assert.equal(asked, false, text);
      assert.match(said, /^## Paper account check/, text);
    }
  });
});

describe('the demo agent reads the request', () => {
  let fake;
  beforeEach(async () => {
    fake = await startFakeBackend({ scenario: demoBackendScenario() });
  });
  afterEach(() => fake?.close());

  it('orders the side, quantity and market asked, in the words of the interface language', async () => {
    const cases = [
      ['Sell 0.002 BTC', 'en', ['sell', 0.002, 'BTC/USDT'], /^Sold \*\*0\.002 BTC\*\*/],
      ['Buy 0.001 BTC', 'en', ['buy', 0.001, 'BTC/USDT'], /^Bought \*\*0\.001 BTC\*\*/],
      ['Verkaufe 0,002 BTC', 'de', ['sell', 0.002, 'BTC/USDT'], /^\*\*0,002 BTC\*\* zum Marktpreis auf deinem Papierkonto verkauft/],
      ['Kaufe 0,5 SOL', 'de', ['buy', 0.5, 'SOL/USDT'], /^\*\*0,5 SOL\*\* zum Marktpreis auf deinem Papierkonto gekauft/],
      ['buy $100 of ETH', 'en', ['buy', 0.03225806, 'ETH/USDT'], /^Bought \*\*0\.03225806 ETH\*\*/],
    ];
    for (const [text, language, [side, qty, symbol], reply] of cases) {
      const { tool, said, asked } = await agentTurn(fake.url, text, 'accept', language);
      assert.equal(asked, true, text);
      assert.deepEqual([tool.tool, tool.arguments.side, tool.arguments.qty, tool.arguments.symbol], ['place_order', side, qty, symbol], text);
      assert.equal(tool.error, undefined, text);
      assert.match(said, reply, text);
    }
    const { trades } = (await paperAccount(fake.url));
    assert.deepEqual(trades.slice(0, 5).map((t) => [t.side, t.qty, t.symbol]).reverse(), [
      ['sell', 0.002, 'BTCUSDT'], ['buy', 0.001, 'BTCUSDT'], ['sell', 0.002, 'BTCUSDT'], ['buy', 0.5, 'SOLUSDT'], ['buy', 0.03225806, 'ETHUSDT'],
    ]);
  });

  it('reads a sell in each of the interface languages and answers in it', async () => {
    const asked = {
      en: 'Sell 0.002 BTC', de: 'Verkaufe 0,002 BTC', es: 'Vende 0,002 BTC', fr: 'Vends 0,002 BTC', pt: 'Venda 0,002 BTC',
      ru: 'Продай 0,002 BTC', tr: '0,002 BTC sat', id: 'Jual 0,002 BTC', vi: 'Bán 0,002 BTC', ar: 'بيع ٠٫٠٠٢ BTC',
      hi: '0.002 BTC बेचो', ja: '0.002 BTCを売って', ko: 'BTC 0.002개 매도해줘', zh: '卖出 0.002 BTC',
    };
    assert.deepEqual(Object.keys(asked).sort(), Object.keys(TEXTS).sort());
    for (const [language, text] of Object.entries(asked)) {
      const own = await startFakeBackend({ scenario: demoBackendScenario() });
      try {
        const { tool, said } = await agentTurn(own.url, text, 'accept', language);
        assert.deepEqual([tool?.tool, tool?.arguments.side, tool?.arguments.qty, tool?.arguments.symbol, tool?.error], ['place_order', 'sell', 0.002, 'BTC/USDT', undefined], text);
        const qty = (0.002).toLocaleString(TEXTS[language].locale);
        assert.equal(said, TEXTS[language].sold.replace('{qty}', qty).replaceAll('{base}', 'BTC'), text);
      } finally {
        own.close();
      }
    }
  });

  it('reads the Arabic, Russian and Japanese words for buy, and a Turkish buy that holds its sell word', async () => {
    for (const [text, language, side] of [['اشترِ 0.001 BTC', 'ar', 'buy'], ['Купи 0,001 BTC', 'ru', 'buy'], ['0.001 BTCを買って', 'ja', 'buy'], ['0,001 BTC satın al', 'tr', 'buy']]) {
      const { tool } = await agentTurn(fake.url, text, 'accept', language);
      assert.deepEqual([tool?.arguments.side, tool?.arguments.qty], [side, 0.001], text);
    }
  });

  it('proposes an Auto Mode run, checks and sums it up in German', async () => {
    const { said } = await agentTurn(fake.url, 'Richte einen Auto Mode Lauf ein, während ich weg bin', 'accept', 'de');
    const proposal = JSON.parse(/<auto_mode_proposal>(.*)<\/auto_mode_proposal>/s.exec(said)[1]);
    assert.match(said, /^Hier ist ein Auto-Modus-Lauf/);
    for (const field of ['goal_summary', 'trigger', 'constraints', 'probability_analysis']) assert.equal(proposal[field], TEXTS.de[{ goal_summary: 'autoGoal', trigger: 'autoTrigger', constraints: 'autoConstraints', probability_analysis: 'autoAnalysis' }[field]], field);
    const check = (await agentTurn(fake.url, 'You are operating in AUTO MODE. Check the account.', 'accept', 'de')).said;
    assert.match(check, /^Kontostand, Positionen und Not-Aus geprüft/);
    assert.match(check, /<run_summary>Beobachte BTC\/USDT/);
  });

  it('never proposes an order over the per-order limit', async () => {
    const start = await paperAccount(fake.url);
    for (const [text, language, reply] of [['Buy 1 BTC', 'en', /over this account's per-order limit of \$250\.00/], ['Kaufe 1 BTC', 'de', /über dem Limit je Order dieses Kontos von 250,00\s\$/]]) {
      const { tools, said, asked } = await agentTurn(fake.url, text, 'accept', language);
      assert.deepEqual([tools.length, asked], [0, false], text);
      assert.match(said, reply, text);
    }
    assert.deepEqual((await paperAccount(fake.url)).trades, start.trades);
  });

  it('answers chart, indicator and drawing requests with the chart calls the workstation applies', async () => {
    const cases = [
      ['Show me the ETH chart on 4h', 'en', 'set_chart', { symbol: 'ETH/USDT', timeframe: '4h' }, /^The ETH\/USDT chart is open/],
      ['Zeig mir den BTC Chart', 'de', 'set_chart', { symbol: 'BTC/USDT', timeframe: '1h' }, /^Der BTC\/USDT-Chart ist im Zeitrahmen 1h offen. Der letzte Preis ist 90\.000,00\s\$/],
      ['Add the RSI indicator to SOL', 'en', 'set_chart', { symbol: 'SOL/USDT', timeframe: '1h', indicators: ['rsi'] }, /^RSI is on the SOL\/USDT chart/],
      ['Füge EMA 50 zum BTC Chart hinzu', 'de', 'set_chart', { symbol: 'BTC/USDT', timeframe: '1h', indicators: ['ema50'] }, /^EMA ist jetzt auf dem BTC\/USDT-Chart/],
      ['Draw support and resistance on BTC', 'en', 'draw_on_chart', { symbol: 'BTC/USDT', drawings: [{ type: 'support', price: 87_300, text: 'Support' }, { type: 'resistance', price: 92_700, text: 'Resistance' }] }, /support at \$87,300\.00 and resistance at \$92,700\.00/],
    ];
    for (const [text, language, name, args, reply] of cases) {
      const { tools, said, asked } = await agentTurn(fake.url, text, 'accept', language);
      assert.deepEqual(tools.map((t) => [t.tool, t.arguments]), [[name, args]], text);
      assert.equal(asked, false, text);
      assert.match(said, reply, text);
      assert.doesNotMatch(said, /Paper account check|Papierkonto im Überblick/, text);
    }
  });

  it('checks the balances as they are after the last trade, in the interface language', async () => {
    await agentTurn(fake.url, 'Sell 0.002 BTC');
    const { tool, said } = await agentTurn(fake.url, 'Wie steht mein Konto?', 'accept', 'de');
    const { account } = await paperAccount(fake.url);
    const held = Object.fromEntries(account.balances.map((b) => [b.asset, b.total]));
    assert.deepEqual(JSON.parse(tool.result.content[0].text), held);
    assert.equal(held.BTC, 0.018);
    assert.match(said, /^## Papierkonto im Überblick/);
    assert.match(said, /\| BTC \| 0,018 \| 1\.620,00\s\$ \|/);
  });

  it('reads figures, sums of money and markets as each language writes them', async () => {
    const solFor50 = 0.35714286;
    const cases = [
      // A lone mark before fewer than three digits is a decimal in any language.
      ['Kaufe 1.5 DOT', 'de', ['buy', 1.5, 'DOT/USDT']],
      ['compra 2.5 ADA', 'es', ['buy', 2.5, 'ADA/USDT']],
      ['buy 1,5 LINK', 'en', ['buy', 1.5, 'LINK/USDT']],
      ['०.००१ BTC बेचो', 'hi', ['sell', 0.001, 'BTC/USDT']],
      ['Купи SOL на 50 долларов', 'ru', ['buy', solFor50, 'SOL/USDT']],
      ['compra 50 dólares de SOL', 'es', ['buy', solFor50, 'SOL/USDT']],
      ['اشترِ SOL بـ 50 دولارًا', 'ar', ['buy', solFor50, 'SOL/USDT']],
      ['50 डॉलर का SOL खरीदो', 'hi', ['buy', solFor50, 'SOL/USDT']],
      ['50ドル分のSOLを買って', 'ja', ['buy', solFor50, 'SOL/USDT']],
      ['SOL 50달러어치 매수해줘', 'ko', ['buy', solFor50, 'SOL/USDT']],
      ['用50美元买SOL', 'zh', ['buy', solFor50, 'SOL/USDT']],
    ];
    for (const [text, language, [side, qty, symbol]] of cases) {
      const { tool } = await agentTurn(fake.url, text, 'accept', language);
      assert.deepEqual([tool?.tool, tool?.arguments.side, tool?.arguments.qty, tool?.arguments.symbol, tool?.error], ['place_order', side, qty, symbol, undefined], `${text} (${language})`);
    }
  });

  it('never trades another market for one it has no price for', async () => {
    const start = await paperAccount(fake.url);
    for (const [text, language, base] of [['buy 100 EUR/USD', 'en', 'EUR'], ['Verkaufe 1000 GBPUSD', 'de', 'GBP'], ['buy 10 PEPE/USDT', 'en', 'PEPE']]) {
      const { tools, said } = await agentTurn(fake.url, text, 'accept', language);
      assert.deepEqual(tools, [], text);
      assert.equal(said, TEXTS[language].noPrice.replace('{base}', base), text);
    }
    assert.deepEqual((await paperAccount(fake.url)).trades, start.trades);
  });

  it('proposes Auto Mode and the Sentinel asked for by the names the screens give them, in each language', async () => {
    const autoMode = {
      en: 'Start Auto Mode', de: 'Starte den Auto-Modus', es: 'Inicia el Modo Auto', fr: 'Lance le Mode Auto', pt: 'Inicie o Modo Auto',
      ru: 'Запусти авторежим', tr: 'Otomatik Mod başlat', id: 'Mulai Mode Otomatis', vi: 'Bật Chế độ Tự động', ar: 'شغّل الوضع التلقائي',
      hi: 'ऑटो मोड शुरू करो', ja: 'オートモードを始めて', ko: '자동 모드 시작해줘', zh: '启动自动模式',
    };
    assert.deepEqual(Object.keys(autoMode).sort(), Object.keys(TEXTS).sort());
    for (const [language, text] of Object.entries(autoMode)) {
      const { said, tools } = await agentTurn(fake.url, text, 'accept', language);
      assert.equal(tools.length, 0, text);
      assert.ok(said.startsWith(`${TEXTS[language].autoMode}\n<auto_mode_proposal>`), `${text}: ${said.slice(0, 80)}`);
    }
    for (const language of ['en', 'de', 'ja', 'ar']) {
      const { said } = await agentTurn(fake.url, `${dictionary(language)['app.sentinel']} ?`, 'accept', language);
      assert.ok(said.startsWith(`${TEXTS[language].sentinel}\n<sentinel_proposal>`), `${language}: ${said.slice(0, 80)}`);
    }
  });

  it('closes a position as the position dialog asks for it in each language, selling what it names', async () => {
    for (const language of Object.keys(TEXTS)) {
      const own = await startFakeBackend({ scenario: demoBackendScenario() });
      try {
        const qty = new Intl.NumberFormat(TEXTS[language].locale, { maximumFractionDigits: 6 }).format(0.002);
        const text = dictionary(language)['position.close_request'].replace('{symbol}', 'BTC/USDT').replace('{venue}', 'Binance').replace('{qty}', `${qty} BTC/USDT`);
        const { tool } = await agentTurn(own.url, text, 'accept', language);
        assert.deepEqual([tool?.tool, tool?.arguments.side, tool?.arguments.qty, tool?.arguments.symbol, tool?.error], ['place_order', 'sell', 0.002, 'BTC/USDT', undefined], text);
      } finally {
        own.close();
      }
    }
  });

  it('names the kill switch, Auto Mode and the Sentinel as the screens do, in each language', () => {
    // Inflected languages add an ending to a name ("Авторежима"); a longer tail is another word.
    const names = (text, name) => {
      const at = text.toLowerCase().indexOf(name.toLowerCase());
      if (at < 0) return false;
      const tail = text.slice(at + name.length);
      return !/^[\p{Script=Latin}\p{Script=Cyrillic}]/u.test(name.at(-1)) || !/^[\p{Script=Latin}\p{Script=Cyrillic}]{3}/u.test(tail);
    };
    for (const [language, t] of Object.entries(TEXTS)) {
      const d = dictionary(language);
      for (const [key, text] of [['app.kill_switch', t.autoCheck], ['insomnia.auto_mode', t.autoMode], ['app.sentinel', t.sentinel]]) {
        assert.ok(names(text, d[key]), `${language}: "${text}" names ${key} otherwise than "${d[key]}"`);
      }
    }
  });

  it('reads what the user typed in their language', () => {
    for (const [typed, language, value] of [['0,002', 'de', 0.002], ['0.002', 'de', 0.002], ['1.500', 'de', 1500], ['1,5', 'de', 1.5], ['1,500', 'en', 1500], ['1.5', 'en', 1.5], ['1.5', 'de', 1.5], ['2,5', 'en', 2.5], ['1,234.5', 'de', 1234.5], ['1.234,5', 'de', 1234.5], ['12', 'fr', 12], ['abc', 'en', null]]) {
      assert.equal(readTypedNumber(typed, language), value, `${typed} in ${language}`);
    }
  });
});

describe('the demo Sentinel trades the paper account', () => {
  let fake;
  beforeEach(async () => {
    // It sells at the step after a buy, not a minute later.
    const scenario = demoBackendScenario();
    scenario.sentinel.holdMinutes = 0;
    fake = await startFakeBackend({ scenario });
  });
  afterEach(() => fake?.close());

  const arm = () => call(fake.url, 'POST', '/sentinel/arm', { exchange: 'binance', accountId: 'demo-paper', cashMode: 'test', threadId: 't-demo', permissions: { watchOnly: false } });
  const step = async () => (await call(fake.url, 'POST', '/__fake/sentinel/step', {})).body.record;

  // What one screen shows beside the account's own figures must agree with them.
  function disagreements(record, account, armedAt) {
    const out = [];
    const { results, positions } = record.hunter;
    const wins = results.filter((x) => x.pnl > 0).length;
    const losses = results.filter((x) => x.pnl < 0).length;
    const realized = Math.round(results.reduce((sum, x) => sum + x.pnl, 0) * 100) / 100;
    const board = record.scoreboard;
    if (board.wins !== wins || board.losses !== losses || board.closed !== results.length || board.open !== positions.length) out.push(`scoreboard ${JSON.stringify(board)} over ${results.length} closed and ${positions.length} open`);
    if (board.trades !== results.length + positions.length || record.sessionTrades !== board.trades) out.push('trade counts differ');
    if (board.realizedPnl !== realized) out.push(`result ${board.realizedPnl}, trades add up to ${realized}`);
    if (record.currentEquityUsd !== account.total_usd) out.push(`equity ${record.currentEquityUsd}, account ${account.total_usd}`);
    if (record.keptSafe.amount > Math.max(0, realized)) out.push(`${record.keptSafe.amount} set aside of a ${realized} result`);
    for (const x of [...results, ...positions]) {
      if (!(x.openedAt >= armedAt)) out.push(`${x.symbol} opened before the run`);
      if (x.closedAt !== undefined && !(x.closedAt >= x.openedAt && x.closedAt <= Date.now())) out.push(`${x.symbol} closed outside the run`);
    }
    for (const x of results) if (x.why === 'stopped') out.push(`${x.symbol} labelled sold at turn-off while running`);
    return out;
  }

  it('arms on the account\'s equity, trades inside its limits through its history, and turns off once', async () => {
    const start = await paperAccount(fake.url);
    const armedAt = Date.now();
    const armed = (await arm()).body.sentinel;
    assert.equal(armed.startEquityUsd, start.account.total_usd);
    assert.deepEqual(armed.keptSafe, { amount: 0, moves: [] }, 'nothing set aside before a trade');
    assert.deepEqual(armed.hunter.results, []);
    assert.deepEqual(disagreements(armed, start.account, armedAt), []);
    // Each watched market at its own price.
    const watched = armed.watching.map((w) => [w.symbol, w.closes.at(-1)]);
    assert.deepEqual(watched, ['BTC', 'ETH', 'SOL', 'XRP', 'ADA', 'DOGE', 'AVAX'].map((c) => [`${c}/USDT`, DEMO_PRICES[c]]));

    let record;
    for (let n = 1; n <= 9; n += 1) {
      record = await step();
      assert.deepEqual(disagreements(record, (await paperAccount(fake.url)).account, armedAt), [], `step ${n}`);
    }
    const mid = await paperAccount(fake.url);
    const sentinelTrades = mid.trades.filter((t) => t.timestamp_ms >= armedAt);
    // BTC bought at step 1, sold at 2, bought at 5, sold at 6, bought at 9; SOL bought once by its DCA bot at 2.
    assert.deepEqual(sentinelTrades.map((t) => [t.symbol, t.side]).reverse(), [['BTCUSDT', 'buy'], ['BTCUSDT', 'sell'], ['SOLUSDT', 'buy'], ['BTCUSDT', 'buy'], ['BTCUSDT', 'sell'], ['BTCUSDT', 'buy']]);
    for (const t of sentinelTrades) assert.ok(t.qty * t.price <= 250, `${t.symbol} ${t.side} of ${t.qty * t.price} over the $250 per-order limit`);
    const dca = record.bots.find((b) => b.kind === 'dca');
    assert.deepEqual([dca.status, dca.buys, dca.fills.length], ['running', 1, 1]);
    assert.deepEqual([record.scoreboard.closed, record.scoreboard.open], [2, 1]);
    assert.deepEqual(record.hunter.results.map((x) => x.why), ['time', 'time']);
    // Its plan says what it does: one coin at a time, inside the per-order limit.
    assert.deepEqual([record.tradingPlan.hunt.maxOpen, record.tradingPlan.hunt.slotPct * start.account.total_usd / 100 <= 250], [1, true]);
    // The holdings snapshot values the account as the account does.
    const { holdings, equity } = (await call(fake.url, 'GET', '/sentinel/holdings?exchange=binance')).body;
    assert.equal(equity, mid.account.total_usd);
    const valued = mid.account.balances.filter((b) => b.asset !== 'USDT').map((b) => [`${b.asset}/USDT`, b.total, b.usd_value]);
    assert.deepEqual(holdings.map((h) => [h.symbol, h.qty, Math.round(h.qty * h.price * 100) / 100]), valued);

    assert.deepEqual((await call(fake.url, 'POST', '/sentinel/disarm', { exchange: 'binance' })).body, { ok: true });
    const end = await paperAccount(fake.url);
    assert.deepEqual([end.trades[0].symbol, end.trades[0].side], ['BTCUSDT', 'sell'], 'what it held is sold at turn-off');
    const fake_ = (await call(fake.url, 'GET', '/__fake/sentinel')).body;
    assert.deepEqual(fake_.turnedOff, [{ exchange: 'binance', keep: false, sold: true }]);
    const [report] = (await call(fake.url, 'GET', '/sentinel/reports?threadId=t-demo')).body.reports;
    assert.deepEqual([report.trades, report.wins + report.losses, report.closed.length], [3, 3, 3]);
    assert.deepEqual(report.closed.map((x) => x.why), ['time', 'time', 'stopped']);
    assert.equal(report.endEquity, end.account.total_usd);
    assert.equal(report.startEquity, start.account.total_usd);
  });

  it('turned off keeping what it bought, its report lists that buy as still open', async () => {
    await arm();
    const bought = (await step()).hunter.positions;
    assert.equal(bought.length, 1);
    await call(fake.url, 'POST', '/sentinel/disarm', { exchange: 'binance', keep: true });
    const { account, trades } = await paperAccount(fake.url);
    assert.deepEqual([trades[0].symbol, trades[0].side], ['BTCUSDT', 'buy'], 'nothing sold');
    const [report] = (await call(fake.url, 'GET', '/sentinel/reports?threadId=t-demo')).body.reports;
    assert.deepEqual([report.trades, report.closed.length, report.open.map((p) => [p.symbol, p.qty, p.entry])], [1, 0, [['BTC/USDT', bought[0].qty, trades[0].price]]]);
    assert.equal(report.endEquity, account.total_usd);
  });

  it('stays inside the exposure limit: with no room left it buys nothing and says why', async () => {
    // The account already holds $1,800 of BTC.
    const rule = { daily_loss_usd: 150, max_single_trade_usd: 250, max_exposure_usd: 1_800 };
    await call(fake.url, 'POST', '/state/risk-settings', { exchange_rules: { 'binance:paper:demo-paper': rule } });
    const before = await paperAccount(fake.url);
    await arm();
    const record = await step();
    assert.deepEqual(record.hunter.positions, []);
    const after = await paperAccount(fake.url);
    assert.deepEqual(after.trades, before.trades);
    const { activity } = (await call(fake.url, 'GET', '/sentinel/activity?exchange=binance')).body;
    assert.ok(activity.some((a) => a.title === 'Did not buy BTC/USDT'), JSON.stringify(activity.map((a) => a.title)));
  });

  // The account held BTC bought before the run: the journal must not close the Sentinel's sale
  // against that older lot, or it shows another result than the Sentinel for the same trade.
  it('its sales stand in the journal with the results it gives them', async () => {
    await arm();
    for (const price of [90_500, 90_300, 90_300, 90_800, 91_200]) {
      await call(fake.url, 'POST', '/__fake/markets/price', { venue: 'binance', symbol: 'BTCUSDT', price });
      await step();
    }
    await call(fake.url, 'POST', '/sentinel/disarm', { exchange: 'binance' });
    const [report] = (await call(fake.url, 'GET', '/sentinel/reports?threadId=t-demo')).body.reports;
    const { report: week } = (await call(fake.url, 'GET', `/me/journal/week?account=${encodeURIComponent('binance|demo-paper|paper')}`)).body;
    const journal = week.trades.filter((x) => x.who === 'sentinel').sort((a, b) => a.close_ts - b.close_ts).map((x) => [x.symbol, x.exit, x.pnl]);
    assert.ok(report.closed.length >= 2, JSON.stringify(report.closed));
    assert.deepEqual(journal, report.closed.map((x) => [x.symbol, x.exit, x.pnl]));
  });

  it('sets profit aside only after a sale that made one', async () => {
    const armedAt = Date.now();
    await arm();
    let record = await step();
    assert.equal(record.keptSafe.amount, 0, 'nothing sold yet');
    // The market rises while it holds: the sale at step 2 makes a profit.
    await call(fake.url, 'POST', '/__fake/markets/price', { venue: 'binance', symbol: 'BTCUSDT', price: 91_000 });
    record = await step();
    const [sale] = record.hunter.results;
    assert.ok(sale.pnl > 0, String(sale.pnl));
    assert.deepEqual([record.scoreboard.wins, record.scoreboard.losses], [1, 0]);
    assert.equal(record.keptSafe.amount, Math.round(sale.pnl * 25) / 100);
    assert.equal(record.keptSafe.moves.length, 1);
    assert.deepEqual(disagreements(record, (await paperAccount(fake.url)).account, armedAt), []);
  });
});

describe("the demo's own texts are in the interface language", () => {
  // The seeded ETH trade's reasons, the Sentinel's schedule and what its run on the account writes
  // (its buy's trade note, the buy in its activity), as each language writes them.
  const SEEN = {
    en: ['Held the 3,000 support on rising volume.', 'How my BTC is doing', 'Bought BTC at the market for its plan: one coin at a time, inside the per-order limit.', 'Bought BTC/USDT'],
    de: ['Hielt die Unterstützung bei 3.000 bei steigendem Volumen.', 'Wie es meinem BTC geht', 'BTC zum Marktpreis für seinen Plan gekauft: immer nur ein Coin, innerhalb des Limits je Order.', 'BTC/USDT gekauft'],
    fr: ['A tenu le support de 3\u202f000 sur un volume en hausse.', 'Où en est mon BTC', 'BTC acheté au marché selon son plan : une crypto à la fois, dans la limite par ordre.', 'BTC/USDT acheté'],
    ja: ['出来高の増加とともに 3,000 のサポートを維持。', 'BTC の調子', 'プランに沿って BTC を成行で買いました：一度に1銘柄、1注文の上限内で。', 'BTC/USDT を買いました'],
    ar: ['صمد دعم 3,000 مع ارتفاع حجم التداول.', 'كيف حال BTC لديّ', 'اشترى BTC بسعر السوق وفق خطته: عملة واحدة في كل مرة، ضمن الحد الأقصى للأمر الواحد.', 'اشترى BTC/USDT'],
  };
  it('every language has them', () => {
    const run = Object.keys(TEXTS.en).filter((key) => key.startsWith('run'));
    for (const [code, t] of Object.entries(TEXTS)) {
      for (const key of ['scheduleBtc', 'noteEthOpen', 'noteEthClose', ...run]) assert.ok(t[key], `${code} ${key}`);
      const english = code === 'en' ? [] : ['noteEthOpen', ...run].filter((key) => t[key] === TEXTS.en[key]);
      assert.deepEqual(english, [], `${code} is English`);
      // A placeholder filled in English is filled in every language.
      for (const key of run) assert.deepEqual(t[key].match(/\{\w+\}/g)?.sort(), TEXTS.en[key].match(/\{\w+\}/g)?.sort(), `${code} ${key}`);
      // The workstation names the Sentinel by its one name; the agent says the same.
      assert.deepEqual(Object.keys(t).filter((key) => /Sentinel|センチネル|센티널|哨兵/.test(t[key])), [], code);
    }
  });
  for (const [language, [reason, schedule, buyReason, bought]] of Object.entries(SEEN)) {
    it(`${language}: the trade notes, the journal and an armed Sentinel's schedule and trades`, async () => {
      const fake = await startFakeBackend({ scenario: demoBackendScenario() });
      try {
        assert.equal((await call(fake.url, 'POST', '/me/language', { language })).status, 200);
        const { notes } = (await call(fake.url, 'GET', '/me/trade-notes')).body;
        const open = notes.find((n) => n.order_id === 'demo-o2' && n.kind === 'open');
        assert.deepEqual([open?.reason, open?.reasons], [reason, undefined]);
        const close = notes.find((n) => n.order_id === 'demo-o3');
        assert.equal(close.reason, TEXTS[language].noteEthClose);
        const { report } = (await call(fake.url, 'GET', `/me/journal/week?account=${encodeURIComponent('binance|demo-paper|paper')}`)).body;
        const eth = report.trades.find((x) => x.symbol === 'ETH/USDT');
        assert.deepEqual([eth?.why_open, eth?.why_close], [reason, TEXTS[language].noteEthClose]);
        const armed = (await call(fake.url, 'POST', '/sentinel/arm', { exchange: 'binance', accountId: 'demo-paper', cashMode: 'test', threadId: 't-demo', permissions: { watchOnly: false } })).body.sentinel;
        assert.deepEqual(armed.schedules.map((x) => x.what), [schedule]);
        const record = (await call(fake.url, 'POST', '/__fake/sentinel/step', {})).body.record;
        assert.equal(record.hunter.positions.length, 1, 'it bought');
        const after = (await call(fake.url, 'GET', '/me/trade-notes')).body.notes;
        assert.deepEqual(after.filter((n) => n.origin === 'sentinel').map((n) => n.reason), [buyReason]);
        const { activity } = (await call(fake.url, 'GET', '/sentinel/activity?exchange=binance')).body;
        assert.ok(activity.some((a) => a.type === 'action' && a.title === bought), JSON.stringify(activity.map((a) => a.title)));
        assert.notEqual(record.lastScanText, undefined);
        assert.equal(language === 'en' || !/looked at/.test(record.lastScanText), true, record.lastScanText);
      } finally {
        await fake.close();
      }
    });
  }
});

describe("make run's stand-ins have one market", () => {
  let dir, demo, chart, live;
  const pairs = ['BTCUSDT', 'SOLUSDT'];
  // A socket held open until the test ends, whose frames can be waited for.
  function held(url, protocols) {
    const ws = new WebSocket(url, protocols);
    const frames = [];
    let wake = null;
    ws.on('message', (data) => {
      frames.push(JSON.parse(data.toString()));
      wake?.();
    });
    const next = async (match) => {
      for (;;) {
        const at = frames.findIndex(match);
        if (at >= 0) return frames.splice(0, at + 1).at(-1);
        await new Promise((go) => {
          wake = go;
        });
      }
    };
    return { ws, next, opened: once(ws, 'open') };
  }
  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'fake-one-market-'));
    demo = await startStandIns({ dir, baseEnv: { PATH: process.env.PATH } });
    // The ticks hold still unless pushed, so every figure below is read at known prices.
    await call(demo.markets, 'POST', '/__fake/streams', { venue: 'binance', rate: 0 });
    // The user's chart: the venue's stream, as the workstation reads it.
    chart = held(`${demo.markets.replace('http', 'ws')}/binance/ws`);
    await chart.opened;
    chart.ws.send(JSON.stringify({ method: 'SUBSCRIBE', params: pairs.map((p) => `${p.toLowerCase()}@trade`), id: 1 }));
    await chart.next((m) => m.id === 1);
    // The account's live channels, as the workstation holds them.
    const { ticket } = (await call(demo.backend, 'GET', '/live/ticket')).body;
    live = held(`${demo.backend.replace('http', 'ws')}/live`, ['bearer', ticket]);
    await live.opened;
    live.ws.send(JSON.stringify({ type: 'subscribe', channels: ['orders:binance#testnet#demo-paper'] }));
  });
  after(async () => {
    chart?.ws.close();
    live?.ws.close();
    demo?.stop();
    await rm(dir, { recursive: true, force: true });
  });

  /** Pushes `prices` on the stream and waits until the chart and the backend both have them. */
  async function tick(prices) {
    for (const [pair, price] of Object.entries(prices)) {
      await call(demo.markets, 'POST', '/__fake/streams/push', { venue: 'binance', symbol: pair.toLowerCase(), price });
      await chart.next((m) => m.s === pair && Number(m.p) === price);
    }
    const query = `venue=binance&pairs=${Object.keys(prices).join(',')}`;
    for (;;) {
      const heard = (await call(demo.backend, 'GET', `/__fake/prices?${query}`)).body;
      if (Object.entries(prices).every(([pair, price]) => heard[pair] === price)) return;
      await new Promise((go) => setImmediate(go));
    }
  }

  /** Total equity as the dashboard shows it: the account's total, each coin moved to the chart's last price. */
  const dashboardTotal = (account, chartPrices) => Math.round(account.balances.reduce((sum, b) => {
    const price = chartPrices[`${b.asset}USDT`];
    return price === undefined ? sum : sum + b.total * price - b.usd_value;
  }, account.total_usd) * 100) / 100;

  // The bound only ends a wait for a frame that never comes; nothing here is timed.
  it("the Sentinel fills at the chart's price, files its own reasons, is heard at once, and ends at the dashboard's total", { timeout: 120_000 }, async () => {
    const prices = { BTCUSDT: 90_061.37, SOLUSDT: 141.23 };
    await tick(prices);
    const armedAt = Date.now();
    await call(demo.backend, 'POST', '/sentinel/arm', { exchange: 'binance', accountId: 'demo-paper', cashMode: 'test', threadId: 't-one', permissions: { watchOnly: false } });
    let record = (await call(demo.backend, 'POST', '/__fake/sentinel/step', {})).body.record;
    const [bought] = record.hunter.positions;
    let { account, trades } = await paperAccount(demo.backend);
    assert.deepEqual([trades[0].symbol, trades[0].side, trades[0].price, bought.entry], ['BTCUSDT', 'buy', prices.BTCUSDT, prices.BTCUSDT]);
    // The fill is on the account's orders channel as it happens, not at the trade list's next poll.
    const frame = await live.next((m) => m.type === 'orders' && m.data.events.some((e) => e.order_id === trades[0].order_id));
    assert.deepEqual(frame.data.events.map((e) => e.kind), ['filled']);
    assert.equal(record.currentEquityUsd, dashboardTotal(account, prices));

    // The market moves; the DCA bot buys SOL at the next step at the chart's price.
    const moved = { BTCUSDT: 90_044.11, SOLUSDT: 140.87 };
    await tick(moved);
    record = (await call(demo.backend, 'POST', '/__fake/sentinel/step', {})).body.record;
    ({ account, trades } = await paperAccount(demo.backend));
    const sol = trades.find((t) => t.symbol === 'SOLUSDT' && t.timestamp_ms >= armedAt);
    assert.equal(sol?.price, moved.SOLUSDT);
    assert.equal(record.currentEquityUsd, dashboardTotal(account, moved));

    // The market moves while it only watches: its equity is the account at the new prices.
    const last = { BTCUSDT: 90_077.5, SOLUSDT: 141.02 };
    await tick(last);
    record = (await call(demo.backend, 'POST', '/__fake/sentinel/step', {})).body.record;
    ({ account } = await paperAccount(demo.backend));
    assert.equal(record.currentEquityUsd, dashboardTotal(account, last));
    // Its screen moves the holdings snapshot to the chart's prices: it lands on the same figure.
    const snapshot = (await call(demo.backend, 'GET', '/sentinel/holdings?exchange=binance')).body;
    const onScreen = snapshot.holdings.reduce((sum, h) => sum + (last[h.symbol.replace('/', '')] - h.price) * h.qty, snapshot.equity);
    assert.equal(Math.round(onScreen * 100) / 100, dashboardTotal(account, last));

    // Turned off, it sells at the chart's price and its report ends at the dashboard's total.
    await call(demo.backend, 'POST', '/sentinel/disarm', { exchange: 'binance' });
    ({ account, trades } = await paperAccount(demo.backend));
    assert.deepEqual([trades[0].side, trades[0].price], ['sell', last.BTCUSDT]);
    const [report] = (await call(demo.backend, 'GET', '/sentinel/reports?threadId=t-one')).body.reports;
    assert.equal(report.endEquity, dashboardTotal(account, last));

    // Each of its trades is filed as its own, with its reason.
    const { notes } = (await call(demo.backend, 'GET', '/me/trade-notes')).body;
    const own = trades.filter((t) => t.timestamp_ms >= armedAt);
    assert.deepEqual(own.map((t) => `${t.symbol} ${t.side}`).sort(), ['BTCUSDT buy', 'BTCUSDT sell', 'SOLUSDT buy']);
    for (const t of own) {
      const note = notes.find((n) => n.order_id === t.order_id);
      assert.deepEqual([note?.origin, note?.kind, note?.side, note?.fill_ts], ['sentinel', t.side === 'buy' ? 'open' : 'close', t.side, t.timestamp_ms], t.order_id);
      assert.ok(note.reason.length > 0, t.order_id);
    }
  });
});

describe('the demo markets', () => {
  it('stream every coin at its own demo price', () => {
    const { prices } = demoMarketsScenario().streams.binance;
    const values = Object.values(prices);
    assert.equal(new Set(values).size, values.length);
    assert.equal(prices.dogeusdt, DEMO_PRICES.DOGE);
    assert.equal(prices.avaxusdt, DEMO_PRICES.AVAX);
  });

  it('replay history walks near the demo price and ends at it; the guides page answers', async () => {
    const fake = await startFakeBackend({ scenario: demoBackendScenario() });
    try {
      const from = Date.now() - 48 * 3_600_000;
      for (const [symbol, price] of [['BTC/USDT', DEMO_PRICES.BTC], ['BTCUSDT', DEMO_PRICES.BTC], ['ETH', DEMO_PRICES.ETH], ['DOGE/USDT', DEMO_PRICES.DOGE]]) {
        const { candles } = (await call(fake.url, 'GET', `/exchanges/binance/history?symbol=${encodeURIComponent(symbol)}&timeframe=1h&from=${from}`)).body;
        const lows = Math.min(...candles.map((c) => c[3]));
        const highs = Math.max(...candles.map((c) => c[2]));
        assert.ok(lows > price * 0.85 && highs < price * 1.15, `${symbol} between ${lows} and ${highs}`);
        assert.equal(candles.at(-1)[4], price, symbol);
      }
      for (const path of ['/help', '/help/connect-exchange']) {
        const res = await fetch(`${fake.url}${path}`);
        assert.equal(res.status, 200, path);
        assert.match(res.headers.get('content-type'), /^text\/html/);
        assert.match(await res.text(), /Connecting an exchange/);
      }
      assert.equal((await fetch(`${fake.url}/help/nothing`)).status, 404);
    } finally {
      await fake.close();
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
