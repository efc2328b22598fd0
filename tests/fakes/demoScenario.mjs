// What the local stand-ins serve to a newcomer: one user with one paper account and its live
// snapshots, a few instruments for the charts, and a reachable DNS resolver; behind the other
// screens a few notices, a TradingView address with its alerts, an alert webhook, MetaTrader
// terminals that accept any login, and one API key that every venue refuses.

import { inEveryLanguage } from './demoTexts.mjs';

export const DEMO_USER = { email: 'demo@orbeline.test', sub: 'demo-user', name: 'Demo Trader' };

/** The API key the connect wizard's check refuses, so its error can be seen. */
export const DEMO_REFUSED_KEY = 'demo-refused-key';

const PAPER_ACCOUNT = {
  exchange: 'binance',
  testnet: true,
  accountId: 'demo-paper',
  name: 'Paper',
  connected_at: '2026-12-01T09:00:00Z',
  balances: [
    { asset: 'USDT', free: 8_200, locked: 0, total: 8_200, usd_value: 8_200 },
    { asset: 'BTC', free: 0.02, locked: 0, total: 0.02, usd_value: 1_800 },
  ],
  total_usd: 10_000,
  can_trade: true,
  currency: 'USD',
  positions: [],
  // Today's result follows the account as it trades: 42.50 at the start.
  daily_pnl: { day_start_usd: 9_957.5, method: 'snapshot', net_transfers_usd: 0 },
  // What the BTC held was bought at (the first demo trade), so its profit can be shown.
  entry_prices: { BTC: 88_400 },
  snapshots: snapshots(10_000, 30),
  orders: [],
  trades: demoTrades(Date.now()),
  activity: [],
};

/** Monday 00:00 UTC of the week of `ms`: where the journal's weeks start. */
function weekStartOf(ms) {
  const d = new Date(ms);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()) - ((d.getUTCDay() + 6) % 7) * 86_400_000;
}

/**
 * A few trades of the paper account over the last days, so the market panel and journal have rows;
 * all in the current week (drawn closer together early in a week), so the journal's week holds them
 * whatever day the demo starts.
 */
function demoTrades(now) {
  const hour = 3_600_000;
  const span = now - weekStartOf(now);
  const at = (ago) => now - (span > 51 * hour ? ago : ago * (span / (51 * hour)));
  return [
    { id: 'demo-t1', order_id: 'demo-o1', symbol: 'BTCUSDT', side: 'buy', qty: 0.02, price: 88_400, fee: 1.2, fee_asset: 'USDT', timestamp_ms: at(50 * hour) },
    { id: 'demo-t2', order_id: 'demo-o2', symbol: 'ETHUSDT', side: 'buy', qty: 0.5, price: 3_020, fee: 0.6, fee_asset: 'USDT', timestamp_ms: at(30 * hour) },
    { id: 'demo-t3', order_id: 'demo-o3', symbol: 'ETHUSDT', side: 'sell', qty: 0.5, price: 3_105, fee: 0.6, fee_asset: 'USDT', timestamp_ms: at(6 * hour) },
    { id: 'demo-t4', order_id: 'demo-o4', symbol: 'SOLUSDT', side: 'buy', qty: 4, price: 142.5, fee: 0.2, fee_asset: 'USDT', timestamp_ms: at(2 * hour) },
  ];
}

/** The screener's rows, the heatmap's tiles, the journal's account and the notes on the demo trades. */
function demoMarketTools(now) {
  const tile = (symbol, price, changePct, volume) => ({ symbol, price, changePct, volume });
  return {
    scanned: 48,
    scanRows: [
      { symbol: 'SOL/USDT', price: 142.5, met: 1, score: 2.41, matched: true },
      { symbol: 'AVAX/USDT', price: 31.2, met: 1, score: 1.87, matched: true },
      { symbol: 'DOT/USDT', price: 6.42, met: 1, score: 1.12, matched: true },
      { symbol: 'LINK/USDT', price: 17.9, met: 0, score: 0.64, matched: false },
    ],
    heatmap: {
      crypto_top: [tile('BTCUSDT', 90_000, 1.8, 9_000), tile('ETHUSDT', 3_100, -2.4, 5_200), tile('SOLUSDT', 142.5, 4.9, 2_100), tile('XRPUSDT', 0.62, -0.6, 1_400), tile('BNBUSDT', 590, 0.3, 900), tile('DOGEUSDT', 0.16, 7.2, 700), tile('ADAUSDT', 0.45, -1.1, 400), tile('AVAXUSDT', 31.2, 2.2, 300), tile('LINKUSDT', 17.9, 0, 200), tile('DOTUSDT', 6.42, -3.8, 150)],
      forex_majors: [tile('EUR/USD', 1.085, 0.12, 5_000), tile('USD/JPY', 151.2, -0.34, 4_200), tile('GBP/USD', 1.27, 0.05, 3_000), tile('AUD/USD', 0.66, -0.41, 1_500), tile('USD/CAD', 1.36, 0.2, 1_200), tile('USD/CHF', 0.88, 0, 900)],
      us_stocks: [tile('AAPL', 189, 1.1, 8_000), tile('MSFT', 415, 0.6, 6_500), tile('NVDA', 905, 3.9, 9_500), tile('TSLA', 172, -4.2, 7_000), tile('AMZN', 181, -0.5, 4_000), tile('META', 498, 2.1, 3_000), tile('SPY', 521, 0.4, 6_000)],
    },
    journalAccounts: [{ key: 'binance|demo-paper|paper', label: 'Paper', exchange: 'binance', testnet: true, currency: 'USD' }],
    // The journal's week is the paper account's own trades (marketTools.mjs).
    journalFromAccount: true,
    // The seeded trade's reasons, in the interface language (marketTools.mjs).
    tradeNotes: [
      { id: 'demo-n1', kind: 'open', origin: 'agent', symbol: 'ETH/USDT', side: 'buy', exchange: 'binance', testnet: true, order_id: 'demo-o2', created_ms: demoTrades(now)[1].timestamp_ms, reason: inEveryLanguage('noteEthOpen', { level: 3_000 }).en, reasons: inEveryLanguage('noteEthOpen', { level: 3_000 }) },
      { id: 'demo-n2', kind: 'close', origin: 'agent', symbol: 'ETH/USDT', side: 'sell', exchange: 'binance', testnet: true, order_id: 'demo-o3', created_ms: demoTrades(now)[2].timestamp_ms, reason: inEveryLanguage('noteEthClose').en, reasons: inEveryLanguage('noteEthClose') },
    ],
  };
}

// The accounts of an earlier run, the paper account with fresh snapshots; the paper account alone
// on a first run.
function keptAccounts(accounts) {
  if (!Array.isArray(accounts)) return [PAPER_ACCOUNT];
  return accounts.map((a) => (a?.accountId === PAPER_ACCOUNT.accountId && a.exchange === PAPER_ACCOUNT.exchange ? { ...PAPER_ACCOUNT, name: a.name } : a));
}

/** Daily equity marks ending now, so the equity chart has a line. */
function snapshots(end, days) {
  const now = Date.now();
  return Array.from({ length: days }, (_, i) => ({
    timestamp_ms: now - (days - 1 - i) * 86_400_000,
    total_usd: Math.round((end - (days - 1 - i) * 12 + ((i * 37) % 90) - 45) * 100) / 100,
  }));
}

/** Gently rising bars of `seconds` each, `count` of them ending now, so the charts have something to draw. */
function bars(start, count, seconds = 86_400) {
  const last = Math.floor(Date.now() / 1000 / seconds) * seconds;
  const out = [];
  let close = start;
  // Shorter bars move less, so every interval draws about the same picture.
  const step = Math.sqrt(seconds / 86_400);
  for (let i = count - 1; i >= 0; i -= 1) {
    const open = close;
    close = Math.round(open * (1 + ((((i * 7) % 5) - 1.8) / 100) * step) * 100) / 100;
    const wick = 0.01 * step;
    out.push({ time: last - i * seconds, open, high: Math.max(open, close) * (1 + wick), low: Math.min(open, close) * (1 - wick), close, volume: 100 + (i % 50) });
  }
  return out;
}

// The intervals the charts ask for, with enough bars for their first view and a page.
const DEMO_INTERVALS = { '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14_400, '1d': 86_400, '1w': 604_800 };

/** One demo market: daily bars as `candles`, and bars of each interval, all ending near `end`. */
function demoMarket(end) {
  const intervals = Object.fromEntries(Object.entries(DEMO_INTERVALS).map(([id, seconds]) => {
    const list = bars(end, id === '1w' ? 120 : 1000, seconds);
    const k = end / list.at(-1).close;
    return [id, list.map((c) => ({ ...c, open: c.open * k, high: c.high * k, low: c.low * k, close: Math.round(c.close * k * 100) / 100 }))];
  }));
  return { candles: intervals['1d'].slice(-120), intervals, price: end };
}

const HOUR_MS = 3_600_000;

function notices(now) {
  return [
    { id: 'demo-welcome', kind: 'service', tone: 'info', title: 'Welcome to the Orbeline demo', body: 'Everything here runs on this machine: the service, the venues and the agent are stand-ins, and the account trades paper money only.', created_at: now - 2 * HOUR_MS, read_at: null },
    { id: 'demo-limits', kind: 'account', tone: 'success', title: 'Risk limits are on', body: 'Set your own daily loss and order limits under Settings, Risk & Safety.', created_at: now - 26 * HOUR_MS, read_at: null },
  ];
}

function tradingViewAlerts(now) {
  return {
    token: 'demo-7f3a9c0e2b',
    triggers: [{ id: 'demo-trigger', label: 'Buy 0.01 BTC on paper when my breakout alert fires' }],
    events: [
      // One inside the paper account's $250 per-order limit, one over it.
      { id: 'demo-tv-3', at: new Date(now - 10 * 60_000).toISOString(), status: 'awaiting_approval', text: 'SOLUSDT dipped under 141', order: { side: 'buy', quantity: 1, symbol: 'SOLUSDT', cashMode: 'paper' } },
      { id: 'demo-tv-2', at: new Date(now - 20 * 60_000).toISOString(), status: 'awaiting_approval', text: 'BTCUSDT breakout above 92,000', order: { side: 'buy', quantity: 0.01, symbol: 'BTCUSDT', cashMode: 'paper' } },
      { id: 'demo-tv-1', at: new Date(now - 5 * HOUR_MS).toISOString(), status: 'placed', text: 'ETHUSDT crossed its 50-day average', order: { side: 'buy', quantity: 0.1, symbol: 'ETHUSDT', cashMode: 'paper' } },
    ],
  };
}

// The local agent server's answer when the program talks to it in place of the cloud agent: one
// balance check and a short streamed Markdown reply. The cloud agent of the demo reads each request
// itself (demoAgent.mjs).
export function demoAgentScenario() {
  return {
    turns: [[
      { reason: 'Checking the paper balance before answering.' },
      { tool: 'get_balance', server: 'broker', arguments: { exchange: 'binance' }, result: { USDT: 8200, BTC: 0.02 } },
      { say: ['## Paper account check', '', 'Your **paper** account is ready.', '', 'Ask me to show a chart, add an indicator, draw levels, or buy or sell a little on paper.'].join('\n'), chunks: 12 },
    ]],
  };
}

/** The demo's market prices in USDT, one per coin; the stand-ins' figures are drawn at these. */
export const DEMO_PRICES = { BTC: 90_000, ETH: 3_100, SOL: 140, XRP: 0.62, BNB: 590, DOGE: 0.16, ADA: 0.45, AVAX: 31.2, LINK: 17.9, DOT: 6.42 };

// Bars for the three markets the charts open most; the others answer their price.
const CHARTED = ['BTC', 'ETH', 'SOL'];

function demoMarkets() {
  return {
    binance: Object.fromEntries(Object.entries(DEMO_PRICES).map(([coin, price]) => [`${coin}USDT`, CHARTED.includes(coin) ? demoMarket(price) : { price, prevClose: price }])),
  };
}

export function demoBackendScenario(kept = {}) {
  const key = `binance#testnet#${PAPER_ACCOUNT.accountId}`;
  const now = Date.now();
  return {
    account: { user: { ...DEMO_USER, language_set: false }, notices: notices(now), riskSettings: kept.riskSettings ?? null },
    agent: { ...demoAgentScenario(), demo: true },
    signIn: { user: DEMO_USER },
    // No list of supported venues: the wizard's whole catalogue connects.
    exchanges: {
      accounts: keptAccounts(kept.accounts),
      connectErrors: [{
        match: { api_key: DEMO_REFUSED_KEY },
        status: 401,
        error: 'credentials_invalid',
        detail: '{"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."}',
      }],
    },
    alerts: {
      tradingview: tradingViewAlerts(now),
      channels: { webhook: { url: 'https://alerts.example.com/orbeline', secret: 'whsec_demo_5e1d0c2a9b', enabled: true, last_status: '204' } },
    },
    live: {
      onSubscribe: {
        [`account:${key}`]: [{
          type: 'account',
          exchangeKey: key,
          full: true,
          data: { ok: true, exchange: 'binance', balances: PAPER_ACCOUNT.balances, total_usd: PAPER_ACCOUNT.total_usd, can_trade: true, currency: 'USD', positions: [] },
        }],
        [`orders:${key}`]: [{ type: 'orders', exchangeKey: key, data: { open: [], events: [] } }],
      },
    },
    markets: demoMarkets(),
    // A Sentinel turned on in the demo scans every few seconds and trades the paper account itself,
    // inside its limits, at these markets' prices.
    sentinel: {
      runEveryMs: 8_000,
      account: true,
      reportStream: true,
      summaries: demoSummaries(),
    },
    // Bar replay's history at the demo's prices.
    history: { prices: Object.fromEntries(Object.entries(DEMO_PRICES).map(([coin, price]) => [`${coin}USDT`, price])) },
    marketTools: demoMarketTools(now),
    // Dictation is offered: the stand-in transcriber writes a short request as the user speaks.
    settings: { features: { voice_transcription: { enabled: true } } },
    dictation: {
      connections: [{ events: [{ at: 5, type: 'interim', text: 'buy a little' }, { at: 10, type: 'final', text: 'Buy a little BTC on my paper account' }] }],
    },
    // The chart's symbol search: the venue's pairs, and a few markets of other kinds for the "all" list.
    symbols: {
      binance: ['BTC/USDT', 'ETH/USDT', 'SOL/USDT', 'XRP/USDT', 'ADA/USDT', 'DOGE/USDT', 'ETH/BTC'],
      all: [{ symbol: 'AAPL', name: 'Apple Inc.', kind: 'stock' }, { symbol: 'EUR/USD', name: 'Euro / US Dollar', kind: 'forex' }],
    },
  };
}

/** The Sentinel's memory notes of the demo: a week, a day inside it, and today's hours. */
function demoSummaries() {
  const day = 86_400_000;
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const t = midnight.getTime();
  const iso = (ms) => new Date(ms).toISOString();
  return [
    { tier: 'weekly', startTime: iso(t - 9 * day), endTime: iso(t - 2 * day), summary: '- [09:00] Watched BTC and ETH all week\n- [14:30 UTC] Raised the stop on ETH twice', keyEvents: ['ETH stop raised', 'No drawdown'] },
    { tier: 'daily', startTime: iso(t - 5 * day), endTime: iso(t - 4 * day), summary: 'Inside the week: never shown' },
    { tier: 'daily', startTime: iso(t - day), endTime: iso(t), summary: 'Quiet day. [10:15] BTC touched 60,000 [16:40] sold ETH at its target' },
    { tier: 'hourly', startTime: iso(t + 2 * 3_600_000), endTime: iso(t + 3 * 3_600_000), summary: '• [02:05] Looked at 40 coins, nothing rising' },
  ];
}

export function demoMarketsScenario() {
  return {
    markets: demoBackendScenario().markets,
    doh: { status: 200 },
    // Prices move on their own, a few times a second.
    streams: { binance: { rate: 2, prices: Object.fromEntries(Object.entries(DEMO_PRICES).map(([coin, price]) => [`${coin.toLowerCase()}usdt`, price])) } },
  };
}
