// Broker connection paths of the fake backend: cTrader sign-in and account discovery, and the
// hosted MetaTrader terminals, driven by the scenario's "brokerConnect" member.
//
//   "brokerConnect": {
//     "ctrader": {
//       "oauth": false,                       POST /exchanges/ctrader/oauth/start answers {ok: false, detail}
//       "statuses": ["pending", {"status": "done", "token": "t", "refresh_token": "r"}],
//                                             answers of /oauth/status in turn, the last repeating; a text
//                                             is {status: text}; {status: "error", error: "expired"} ...
//                                             Without "statuses": "pending" until the sign-in page
//                                             (GET /ctrader/authorize?state=...) is opened, then done
//                                             with "token" and "refreshToken" below.
//       "token": "ct-token", "refreshToken": "ct-refresh",
//       "accounts": { "<token>": [{accountId, brokerTitle, live, currency, accountNumber}] },
//                                             the accounts under each token; another token is refused
//       "discover": {ok: false, error, detail}   any other discover answer, whatever the token
//     },
//     "mt5": {
//       "provision": {ok: false, error: "auth_failed: ..."}   the provision answer (default {ok: true})
//       "ready": ["starting", "broker_unreachable", "ready"]  answers of /cloud-mt5/ready in turn, the last
//                                             repeating: "ready" → {ready: true}; "auth_failed" and "failed"
//                                             carry "message", "reason" and "error" below; others {status}
//       "message", "reason", "error"
//     }
//   }
//
// Paths:
//   POST /exchanges/ctrader/oauth/start {mode}      {ok, url, state} (url: this fake's sign-in page)
//   POST /exchanges/ctrader/oauth/status {state}    {status, token?, refresh_token?, error?}
//   GET  /ctrader/authorize?state                   a small page standing in for cTrader's approval
//   POST /exchanges/ctrader/discover {token}        {ok, accounts} or {ok: false, error, detail}
//   POST /cloud-mt5/provision {exchange, mt5_login, mt5_password, mt5_server, mode, accountId?, platform?}
//   GET  /cloud-mt5/ready?exchange&mode&accountId

export function createBrokerConnect(setup = {}) {
  const ctrader = setup.ctrader ?? {};
  const mt5 = setup.mt5 ?? {};
  const statusCalls = new Map();
  const approved = new Set();
  let readyCalls = 0;
  let nextState = 1;

  function inTurn(list, count) {
    return list[Math.min(count, list.length - 1)];
  }

  function oauthStatus(state) {
    if (typeof state !== 'string' || state === '') return { status: 'error', error: 'unknown_state' };
    if (Array.isArray(ctrader.statuses) && ctrader.statuses.length > 0) {
      const count = statusCalls.get(state) ?? 0;
      statusCalls.set(state, count + 1);
      const entry = inTurn(ctrader.statuses, count);
      return typeof entry === 'string' ? { status: entry } : entry;
    }
    if (!approved.has(state)) return { status: 'pending' };
    return { status: 'done', token: ctrader.token ?? 'ct-token', refresh_token: ctrader.refreshToken ?? 'ct-refresh' };
  }

  function discover(body) {
    if (ctrader.discover) return ctrader.discover;
    const token = typeof body?.token === 'string' ? body.token : '';
    const accounts = ctrader.accounts?.[token];
    if (!accounts) return { ok: false, error: 'invalid_token', detail: 'cTrader refused this access token.' };
    return { ok: true, accounts };
  }

  function ready() {
    const list = Array.isArray(mt5.ready) && mt5.ready.length > 0 ? mt5.ready : ['ready'];
    const entry = inTurn(list, readyCalls);
    readyCalls += 1;
    if (entry === 'ready') return { ready: true, status: 'ready' };
    if (entry === 'auth_failed' || entry === 'failed') {
      return { ready: false, status: entry, message: mt5.message, reason: mt5.reason, error: mt5.error };
    }
    return { ready: false, status: entry };
  }

  function page(state) {
    const safe = String(state).replace(/[^A-Za-z0-9_-]/g, '');
    return `<!doctype html><meta charset="utf-8"><title>cTrader sign-in</title><p id="approved">Approved sign-in ${safe}</p>`;
  }

  // {status, body} (body text for the sign-in page), or null when the path is not one of these.
  function handle(method, url, body, host) {
    const path = url.pathname;
    if (method === 'POST' && path === '/exchanges/ctrader/oauth/start') {
      if (ctrader.oauth === false) return { status: 200, body: { ok: false, detail: 'cTrader sign-in is switched off.' } };
      const state = `st-${nextState++}`;
      return { status: 200, body: { ok: true, state, url: `http://${host ?? '127.0.0.1'}/ctrader/authorize?state=${state}` } };
    }
    if (method === 'POST' && path === '/exchanges/ctrader/oauth/status') return { status: 200, body: oauthStatus(body?.state) };
    if (method === 'GET' && path === '/ctrader/authorize') {
      const state = url.searchParams.get('state') ?? '';
      approved.add(state);
      return { status: 200, html: page(state) };
    }
    if (method === 'POST' && path === '/exchanges/ctrader/discover') return { status: 200, body: discover(body) };
    if (method === 'POST' && path === '/cloud-mt5/provision') {
      return { status: 200, body: mt5.provision ?? { ok: true, status: 'starting' } };
    }
    if (method === 'GET' && path === '/cloud-mt5/ready') return { status: 200, body: ready() };
    return null;
  }

  return { handle };
}
