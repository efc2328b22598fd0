// The backend's exchange accounts, for the fake backend: the user's connected accounts with their
// live data, driven by the scenario's "exchanges" member and changed by connect and disconnect.
//
//   "exchanges": {
//     "supported": ["binance", "okx", ...],          venue ids GET /exchanges lists (and connect accepts)
//     "accounts": [{
//        "exchange": "binance", "testnet": false, "accountId": "A1",   (accountId absent: the default account)
//        "name": "Main", "connected_at": "2026-12-01T10:00:00Z",
//        "connection_type", "connection_status", "status_reason", "broker", "isMt5", "login", "server",
//        "exchangeKey", "scopes",                   connection fields, listed when present
//        "balances": [...], "total_usd": 0, "can_trade": true, "currency": "USD",
//        "positions": [...], "orders": [...], "trades": [...], "activity": [...],
//        "answer": {...}                            members merged over the account answer
//                                                   (status "connecting", reconnecting, ok false ...)
//     }],
//     "connectErrors": [{ "match": { "api_key": "bad" }, "status": 401, "error": "...", "detail": "..." }],
//                     (as the backend answers: "environment_mismatch_to_live" / "_to_demo" with a detail,
//                      "DUPLICATE_CONNECTION", "credentials_invalid" with a venue's JSON text as detail,
//                      "withdrawal_permission_detected"; a rule with "once": true answers only once)
//     "catalog": { "ok": true, "version": 1, "exchanges": [...], "ctrader_oauth": true },   the venue catalogue
//                  (default: an empty version-1 catalogue); "catalogStatus": a status other than 200
//     "staticIps": ["198.51.100.7", "198.51.100.8"],     GET /exchanges/static-ip (default: these two)
//     "tickers": { "kraken": [{ "symbol": "XBTUSD", "price": 100 }, ...],    answered as given, in this order
//                  "okx": { "status": 502, "error": "...", "detail": "..." },  a failed answer
//                  "bybit": { "body": {...} } }                               any other answer body
//   }
//
// Paths (the exchange is one path segment, decoded as a server does; the account is chosen by the
// query's testnet=true and accountId, an absent or empty accountId naming the venue's default
// account: the one without an id, else the only one of that venue and mode):
//   GET    /exchanges                          {exchanges: [connection records], supported}
//   POST   /exchanges/connect                  adds (or, for a known accountId, replaces) an account;
//                                              {ok, exchange, accountId}; errors as {error, detail}
//   DELETE /exchanges/{exchange}?testnet&accountId&action    {ok, removed, action}
//   GET    /exchanges/{exchange}/account       {ok, exchange, accountId, balances, total_usd, can_trade,
//                                              currency, positions, ...answer}
//   GET    /exchanges/{exchange}/open-orders   {ok, orders}
//   GET    /exchanges/{exchange}/trades?limit&symbols    {ok, trades}: of the listed symbols when given
//   GET    /exchanges/{exchange}/activity?limit          {ok, activity}
//   GET    /exchanges/{exchange}/ticker?symbols          {tickers}: the scenario's, whatever was asked
//   GET    /exchanges/{exchange}/exposure?testnet&accountId  {ok, positions_count, orders_count,
//                                              total_exposure_usd, symbols}: from the account's positions and orders
//   GET    /exchanges/catalog                  the scenario's catalogue (no token needed)
//   GET    /exchanges/static-ip                {ips}
//   POST   /exchanges/alias                    {exchange, testnet, accountId, alias}: renames the account; {ok}
//   POST   /exchanges/health                   {ok, checked}: the number of accounts
// Control (the fake backend's, never recorded):
//   POST   /__fake/exchanges/equity            {exchange, testnet, accountId, total_usd}: the account
//                                              answers this equity from now on (a test steps it
//                                              through a rise to a target or a fall through a limit)
// A connect without accountId for a MetaTrader login that an account of the same venue
// and mode already has answers 409 DUPLICATE_CONNECTION, as the backend does.
// Credentials sent to connect are never kept.

const CONNECTION_FIELDS = [
  'connection_type', 'connection_status', 'status_reason', 'broker', 'isMt5', 'login', 'server', 'currency',
];
const LIVE_PATHS = ['account', 'open-orders', 'trades', 'activity'];

const fail = (status, error, detail) => ({ status, body: { error, detail } });

function decodeSegment(segment) {
  try {
    return decodeURIComponent(segment);
  } catch {
    return null;
  }
}

function record(account) {
  const out = {
    exchange: account.exchange,
    testnet: account.testnet === true,
    accountName: account.name ?? account.exchange,
    exchangeKey: account.exchangeKey ?? `${account.exchange}:${account.testnet ? 'paper' : 'live'}:${account.accountId ?? 'default'}`,
    connection_type: account.connection_type ?? 'rest',
    scopes: account.scopes ?? ['read', 'trade'],
  };
  if (account.accountId !== undefined) out.accountId = account.accountId;
  if (account.connected_at !== undefined) out.connected_at = account.connected_at;
  for (const field of CONNECTION_FIELDS) if (account[field] !== undefined && !(field in out)) out[field] = account[field];
  return out;
}

export function createExchangeModel(setup = {}) {
  const supported = [...(setup.supported ?? [])];
  const accounts = (setup.accounts ?? []).map((a) => structuredClone(a));
  const connectErrors = (setup.connectErrors ?? []).map((rule) => ({ ...rule }));
  const catalog = setup.catalog ?? { ok: true, version: 1, exchanges: [], ctrader_oauth: false };
  const staticIps = setup.staticIps ?? ['198.51.100.7', '198.51.100.8'];

  const tickers = setup.tickers ?? {};
  // Past the ids of the starting accounts, which may come from an earlier run.
  let nextId = 1 + Math.max(0, ...accounts.map((a) => Number(/^acct-(\d+)$/.exec(a.accountId ?? '')?.[1] ?? 0)));

  const sameMode = (a, exchange, testnet) => a.exchange === exchange && (a.testnet === true) === testnet;

  function find(exchange, query) {
    const testnet = query.get('testnet') === 'true';
    const id = query.get('accountId') ?? '';
    const ofMode = accounts.filter((a) => sameMode(a, exchange, testnet));
    if (id !== '') return ofMode.find((a) => a.accountId === id);
    return ofMode.find((a) => (a.accountId ?? '') === '') ?? (ofMode.length === 1 ? ofMode[0] : undefined);
  }

  function connect(body) {
    if (body === null || typeof body !== 'object' || Array.isArray(body))
      return fail(400, 'invalid_request', 'the body must be a connection request');
    for (const rule of connectErrors) {
      if (rule.used) continue;
      if (Object.entries(rule.match ?? {}).every(([k, v]) => body[k] === v)) {
        if (rule.once) rule.used = true;
        return fail(rule.status ?? 400, rule.error ?? 'connect_failed', rule.detail ?? '');
      }
    }
    if (typeof body.exchange !== 'string' || body.exchange === '')
      return fail(400, 'invalid_request', 'exchange is required');
    if (supported.length > 0 && !supported.includes(body.exchange))
      return fail(400, 'unsupported_exchange', `${body.exchange} is not supported`);
    const testnet = body.testnet === true;
    const identity = typeof body.mt5_login === 'string' && body.mt5_login !== '' ? body.mt5_login : null;
    const given = typeof body.accountId === 'string' && body.accountId !== '';
    if (!given && identity) {
      const twin = accounts.find((a) => sameMode(a, body.exchange, testnet) && a.login === identity);
      if (twin) return fail(409, 'DUPLICATE_CONNECTION', 'this account is already connected');
    }
    const accountId = given ? body.accountId : `acct-${nextId++}`;
    const known = accounts.findIndex((a) => sameMode(a, body.exchange, testnet) && a.accountId === accountId);
    const account = {
      exchange: body.exchange,
      testnet,
      accountId,
      name: body.accountName ?? body.exchange,
      connected_at: new Date().toISOString(),
      connection_type: body.connection_type ?? 'rest',
      login: body.mt5_login,
      server: body.mt5_server,
      balances: [],
      total_usd: 0,
      can_trade: true,
      positions: [],
      orders: [],
      trades: [],
      activity: [],
    };
    if (known >= 0) {
      const { connection_status: _s, status_reason: _r, ...kept } = accounts[known];
      accounts[known] = { ...kept, name: account.name, connection_type: account.connection_type };
    } else accounts.push(account);
    return { status: 200, body: { ok: true, exchange: body.exchange, accountId } };
  }

  function live(account, what, query) {
    const limit = query.has('limit') ? Number(query.get('limit')) : undefined;
    const cut = (list) => (limit === undefined ? list : list.slice(0, limit));
    switch (what) {
      case 'account':
        return {
          ok: true,
          exchange: account.exchange,
          accountId: account.accountId,
          balances: account.balances ?? [],
          total_usd: account.total_usd ?? 0,
          can_trade: account.can_trade ?? true,
          currency: account.currency,
          positions: account.positions ?? [],
          ...account.answer,
        };
      case 'open-orders':
        return { ok: true, orders: account.orders ?? [] };
      case 'trades': {
        const wanted = query.has('symbols') ? query.get('symbols').split(',') : null;
        const trades = (account.trades ?? []).filter((t) => !wanted || wanted.includes(t.symbol));
        return { ok: true, trades: cut(trades) };
      }
      default:
        return { ok: true, activity: cut(account.activity ?? []) };
    }
  }

  function ticker(exchange) {
    const entry = tickers[exchange];
    if (entry === undefined) return fail(404, 'not_found', `no tickers for ${exchange}`);
    if (Array.isArray(entry)) return { status: 200, body: { tickers: entry } };
    if (entry.status) return fail(entry.status, entry.error ?? 'ticker_failed', entry.detail ?? '');
    return { status: 200, body: entry.body ?? {} };
  }

  function alias(body) {
    if (body === null || typeof body !== 'object' || typeof body.exchange !== 'string' || typeof body.alias !== 'string')
      return fail(400, 'invalid_request', 'exchange and alias are required');
    const query = new URLSearchParams();
    if (body.testnet === true) query.set('testnet', 'true');
    if (typeof body.accountId === 'string') query.set('accountId', body.accountId);
    const account = find(body.exchange, query);
    if (!account) return fail(404, 'not_found', `no ${body.exchange} account to rename`);
    account.name = body.alias;
    return { status: 200, body: { ok: true } };
  }

  function exposure(account) {
    const positions = account.positions ?? [];
    const orders = account.orders ?? [];
    const total = positions.reduce((sum, p) => sum + Math.abs(Number(p.qty ?? 0) * Number(p.current_price ?? p.avg_price ?? 0)), 0);
    const symbols = [...new Set([...positions, ...orders].map((p) => p.symbol).filter(Boolean))];
    return { ok: true, positions_count: positions.length, orders_count: orders.length, total_exposure_usd: total, symbols };
  }

  // The answer for an exchange path, or null when the path is not one of the model's.
  function handle(method, url, body) {
    const segments = url.pathname.split('/').slice(1);
    if (segments[0] !== 'exchanges') return null;
    if (segments.length === 1) {
      if (method !== 'GET') return null;
      return { status: 200, body: { exchanges: accounts.map(record), supported } };
    }
    if (segments.length === 2 && segments[1] === 'connect' && method === 'POST') return connect(body);
    if (segments.length === 2 && segments[1] === 'catalog' && method === 'GET')
      return { status: setup.catalogStatus ?? 200, body: catalog };
    if (segments.length === 2 && segments[1] === 'static-ip' && method === 'GET') return { status: 200, body: { ips: staticIps } };
    if (segments.length === 2 && segments[1] === 'alias' && method === 'POST') return alias(body);
    if (segments.length === 2 && segments[1] === 'health' && method === 'POST')
      return { status: 200, body: { ok: true, checked: accounts.length } };
    const exchange = decodeSegment(segments[1]);
    if (exchange === null) return fail(400, 'invalid_request', 'malformed path segment');
    if (segments.length === 2 && method === 'DELETE') {
      const account = find(exchange, url.searchParams);
      if (!account) return fail(404, 'not_found', `no ${exchange} account to disconnect`);
      accounts.splice(accounts.indexOf(account), 1);
      return { status: 200, body: { ok: true, removed: 1, action: url.searchParams.get('action') } };
    }
    if (segments.length === 3 && method === 'GET' && segments[2] === 'ticker') return ticker(exchange);
    if (segments.length === 3 && method === 'GET' && segments[2] === 'exposure') {
      const account = find(exchange, url.searchParams);
      if (!account) return fail(404, 'not_connected', `no ${exchange} account is connected`);
      return { status: 200, body: exposure(account) };
    }
    if (segments.length === 3 && method === 'GET' && LIVE_PATHS.includes(segments[2])) {
      const account = find(exchange, url.searchParams);
      if (!account) return fail(404, 'not_connected', `no ${exchange} account is connected`);
      return { status: 200, body: live(account, segments[2], url.searchParams) };
    }
    return null;
  }

  // `find` hands the live account record itself to the other account modules (accountData.mjs).
  // `kept`: the accounts in full, as a scenario's "accounts" takes them.
  // The account's equity from now on, as a market move or a trade would leave it; false: no such account.
  function setEquity({ exchange, testnet, accountId, total_usd: total }) {
    const query = new URLSearchParams({ testnet: String(testnet === true), accountId: accountId ?? '' });
    const account = typeof exchange === 'string' && Number.isFinite(total) ? find(exchange, query) : undefined;
    if (!account) return false;
    account.total_usd = total;
    return true;
  }

  return { handle, accounts: () => accounts.map(record), kept: () => structuredClone(accounts), find, setEquity };
}
