// What the local stand-ins serve to a newcomer: one user with one paper account and its live
// snapshots, a few instruments for the charts, and a reachable DNS resolver.

export const DEMO_USER = { email: 'demo@orbeline.test', sub: 'demo-user', name: 'Demo Trader' };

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
  daily_pnl: { pnl_usd: 42.5, method: 'snapshot', net_transfers_usd: 0 },
  snapshots: snapshots(10_000, 30),
  orders: [],
  trades: [],
  activity: [],
};

/** Daily equity marks ending now, so the equity chart has a line. */
function snapshots(end, days) {
  const now = Date.now();
  return Array.from({ length: days }, (_, i) => ({
    timestamp_ms: now - (days - 1 - i) * 86_400_000,
    total_usd: Math.round((end - (days - 1 - i) * 12 + ((i * 37) % 90) - 45) * 100) / 100,
  }));
}

/** Gently rising daily bars ending today, so the charts have something to draw. */
function bars(start, days) {
  const today = Math.floor(Date.now() / 86_400_000) * 86_400;
  const out = [];
  let close = start;
  for (let i = days - 1; i >= 0; i -= 1) {
    const open = close;
    close = Math.round(open * (1 + (((i * 7) % 5) - 1.8) / 100) * 100) / 100;
    out.push({ time: today - i * 86_400, open, high: Math.max(open, close) * 1.01, low: Math.min(open, close) * 0.99, close, volume: 100 + i });
  }
  return out;
}

export function demoBackendScenario() {
  const key = `binance#testnet#${PAPER_ACCOUNT.accountId}`;
  return {
    account: { user: { ...DEMO_USER, language_set: false } },
    signIn: { user: DEMO_USER },
    exchanges: { supported: ['binance', 'coinbase', 'kraken', 'okx', 'bybit'], accounts: [PAPER_ACCOUNT] },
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
    markets: { binance: { BTCUSDT: { candles: bars(90_000, 120) }, ETHUSDT: { candles: bars(3_100, 120) } } },
  };
}

export function demoMarketsScenario() {
  return {
    markets: demoBackendScenario().markets,
    doh: { status: 200 },
  };
}
