// The fake backend's account figures beyond exchanges.mjs: each exchange account's positions,
// today's result, balance snapshots and entry prices (read from the same account records of the
// scenario's "exchanges"), and the deletion of the user.
//
// Account members read here (beside those of exchanges.mjs):
//   "positions":    [...]                      GET /exchanges/{exchange}/positions   {ok, positions}
//   "daily_pnl":    {pnl_usd, method, net_transfers_usd}   GET …/daily-pnl  (the "unavailable" record without it);
//                   with "day_start_usd" in place of pnl_usd, today's result is the account's
//                   total_usd less that start and the day's transfers, as the account trades
//   "snapshots":    [{timestamp_ms, total_usd}]             GET …/snapshots?days  {ok, snapshots}
//   "entry_prices": {ASSET: price}                          GET …/entry-prices?symbols  {ok, entries}
//   "fail":         {path: {status, error, detail}}         a failed answer for one of these paths
//                                                           (also "account", answered before exchanges.mjs)
// Scenario "deleteMe": {status, body}; DELETE /me answers it, {ok: true} by default.
// A garbled scenario value is answered as it is: the client must read it without crashing.

const PATHS = ['positions', 'daily-pnl', 'snapshots', 'entry-prices'];
const NO_PNL = { pnl_usd: null, method: 'unavailable', net_transfers_usd: 0 };

function decode(segment) {
  try {
    return decodeURIComponent(segment);
  } catch {
    return null;
  }
}

export function createAccountData(getScenario) {
  function accountAnswer(account, what, query) {
    switch (what) {
      case 'positions':
        return { ok: true, positions: account.positions ?? [] };
      case 'daily-pnl': {
        const daily = account.daily_pnl ?? NO_PNL;
        if (typeof daily.day_start_usd !== 'number' || typeof account.total_usd !== 'number') return daily;
        const { day_start_usd: start, ...rest } = daily;
        return { ...rest, pnl_usd: Math.round((account.total_usd - start - Number(rest.net_transfers_usd ?? 0)) * 100) / 100 };
      }
      case 'snapshots': {
        const days = Number(query.get('days') ?? 30);
        const since = Date.now() - days * 86_400_000;
        const list = Array.isArray(account.snapshots) ? account.snapshots : [];
        return { ok: true, snapshots: list.filter((s) => !(typeof s?.timestamp_ms === 'number') || s.timestamp_ms >= since) };
      }
      default: {
        const wanted = (query.get('symbols') ?? '').split(',').filter(Boolean);
        const prices = account.entry_prices ?? {};
        const entries = {};
        for (const symbol of wanted) if (prices[symbol] !== undefined) entries[symbol] = { avg_entry_price: prices[symbol] };
        return { ok: true, entries };
      }
    }
  }

  /** [status, body] for the paths of this module, or undefined. */
  function http(method, url) {
    const scenario = getScenario();
    const segments = url.pathname.split('/').slice(1);
    if (segments[0] === 'exchanges' && segments.length === 3 && method === 'GET' && PATHS.includes(segments[2])) {
      const exchange = decode(segments[1]);
      const account = exchange === null ? undefined : scenario.exchanges.find(exchange, url.searchParams);
      if (!account) return [404, { error: 'not_connected', detail: `no ${exchange} account is connected` }];
      const failure = account.fail?.[segments[2]];
      if (failure) return [failure.status ?? 500, { error: failure.error ?? 'exchange_error', detail: failure.detail ?? '' }];
      return [200, accountAnswer(account, segments[2], url.searchParams)];
    }
    if (method === 'DELETE' && url.pathname === '/me') {
      const answer = scenario.deleteMe ?? {};
      return [answer.status ?? 200, answer.body ?? { ok: true }];
    }
    return undefined;
  }

  /** A failed "account" answer ahead of exchanges.mjs, when the scenario asks for one. */
  function accountFailure(method, url) {
    const segments = url.pathname.split('/').slice(1);
    if (method !== 'GET' || segments[0] !== 'exchanges' || segments.length !== 3 || segments[2] !== 'account') return undefined;
    const exchange = decode(segments[1]);
    const account = exchange === null ? undefined : getScenario().exchanges.find(exchange, url.searchParams);
    const failure = account?.fail?.account;
    return failure ? [failure.status ?? 500, { error: failure.error ?? 'exchange_error', detail: failure.detail ?? '' }] : undefined;
  }

  return { http, accountFailure };
}
