// The fake backend's chart side: drawings kept per signed-in user, and the per-account history
// that bar replay reads.
//
// The user is the bearer token of the request (each signed-in user of a test has their own).
//   GET  /state/chart-drawings            {ok, symbols: {key: {drawings, updated_at_ms}}}
//   POST /state/chart-drawings/{key}      body {drawings}: stored with a new updated_at_ms
// Scenario "history": { "mode": "ok" | "not_reached" | "short" | "rate_limited", "barSeconds": 3600,
//   "firstMs": start of the venue's history (mode "not_reached"),
//   "prices": { [symbol, e.g. "BTCUSDT"]: price } } (a request's symbol matches by its coin)
//   GET /exchanges/{venue}/history?symbol&timeframe&from   candles from `from` to now, one per
//   timeframe step, prices walking within 10 % of the symbol's price (100 when it has none) and
//   ending at it.
//
// Control endpoints (never recorded):
//   POST /__fake/drawings {token, key, drawings}   another device changes a user's list
//   GET  /__fake/drawings                          {token: {key: {drawings, updated_at_ms}}}

const HISTORY = /^\/exchanges\/([^/]+)\/history$/;
const KEY = /^\/state\/chart-drawings\/([^/]+)$/;
const STEP = { '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14_400, '1d': 86_400, '1w': 604_800 };

export function createChartSide(getScenario) {
  let users = new Map();
  let clock = 0;
  const stamp = () => (clock = Math.max(clock + 1, Date.now()));
  const lists = (token) => {
    if (!users.has(token)) users.set(token, {});
    return users.get(token);
  };

  function history(url) {
    const s = getScenario()?.history ?? {};
    const q = url.searchParams;
    if (s.mode === 'rate_limited') return [429, { ok: false, error: 'rate_limited' }];
    const step = STEP[q.get('timeframe')] ?? 3600;
    let from = Math.floor(Number(q.get('from')) / 1000);
    if (!Number.isFinite(from)) return [400, { ok: false, error: 'from is required' }];
    const reached = s.mode !== 'not_reached';
    if (!reached && Number.isFinite(s.firstMs)) from = Math.max(from, Math.floor(s.firstMs / 1000));
    const now = Math.floor(Date.now() / 1000);
    // "BTC", "BTC/USD" and "BTCUSDT" are all the BTCUSDT market.
    const coin = (text) => String(text).toUpperCase().replace(/[^A-Z0-9]/g, '').replace(/(USDT|USDC|USD)$/, '');
    const key = Object.keys(s.prices ?? {}).find((k) => coin(k) === coin(q.get('symbol') ?? ''));
    const level = key && Number(s.prices[key]) > 0 ? Number(s.prices[key]) : 100;
    // Two decimals for prices from 1 up, more below, so cheap coins keep their moves.
    const places = level >= 1 ? 2 : 6;
    // The walk ends at the price now, as a venue's history meets its live price.
    const lastX = (Math.floor(now / step) + 1) / 9;
    const at = (x) => Number((level * (1 + (Math.sin(x) - Math.sin(lastX)) / 20)).toFixed(places));
    const wick = level / 200;
    // A reached history also holds the bars before the start, as a venue's does.
    let t = Math.ceil(from / step) * step - (reached ? 150 * step : 0);
    const candles = [];
    while (t <= now && candles.length < 5000) {
      const open = at(t / step / 9);
      const close = at((t / step + 1) / 9);
      candles.push([t * 1000, open, Math.max(open, close) + wick, Math.min(open, close) - wick, close, 10]);
      t += step;
    }
    return [200, { ok: true, candles: s.mode === 'short' ? candles.slice(0, 1) : candles, reached }];
  }

  function http(method, url, body, headers) {
    const token = String(headers?.authorization ?? '').replace(/^Bearer\s+/i, '');
    if (method === 'GET' && HISTORY.test(url.pathname)) return history(url);
    if (url.pathname === '/state/chart-drawings' && method === 'GET') {
      if (!token) return [401, { ok: false, error: 'unauthorized' }];
      return [200, { ok: true, symbols: structuredClone(lists(token)) }];
    }
    const m = KEY.exec(url.pathname);
    if (m && method === 'POST') {
      if (!token) return [401, { ok: false, error: 'unauthorized' }];
      const drawings = body && typeof body === 'object' ? body.drawings : undefined;
      if (!Array.isArray(drawings)) return [400, { ok: false, error: 'drawings must be a list' }];
      const updated_at_ms = stamp();
      lists(token)[decodeURIComponent(m[1])] = { drawings, updated_at_ms };
      return [200, { ok: true, updated_at_ms }];
    }
    return undefined;
  }

  const control = {
    'POST /__fake/drawings': (b) => {
      if (!b || typeof b.token !== 'string' || typeof b.key !== 'string' || !Array.isArray(b.drawings)) return [400, { error: 'token, key and drawings' }];
      const updated_at_ms = stamp();
      lists(b.token)[b.key] = { drawings: b.drawings, updated_at_ms };
      return [200, { ok: true, updated_at_ms }];
    },
    'GET /__fake/drawings': () => [200, Object.fromEntries(users)],
  };

  return { http, control, reset: () => void (users = new Map()) };
}
