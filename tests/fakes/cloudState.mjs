// The fake backend's cloud copy of the paper state, kept as state: the fills pushed (kept by id),
// the account with a version that grows with every accepted upload, the equity operations, and the
// pull answering all of it plus what the scenario seeds as another device's work.
//
// Scenario "cloud": {
//   "version": 0,                       the version before the first account upload
//   "account": { "balance_amount": n }, answered until an account is uploaded
//   "positions": [...], "fills": [...], "theses": [...], "retrospectives": [...],
//   "memories": [...], "agent_rules": [...]   seeded items, answered by every pull
// }
//
// Control endpoints (never recorded):
//   GET  /__fake/cloud   {fills, account, version, equity}: what was pushed
// POST /__fake/reset forgets it too.

export function createCloudState(getScenario) {
  let state = fresh();

  function fresh() {
    return { fills: new Map(), account: null, version: null, equity: new Map() };
  }
  const seed = () => getScenario()?.cloud ?? {};
  const version = () => state.version ?? seed().version ?? 0;

  function pull() {
    const s = seed();
    const account = state.account
      ? { balance_amount: state.account.balance?.amount ?? null }
      : (s.account ?? undefined);
    return {
      ...(account ? { account } : {}),
      positions: state.account ? (state.account.positions ?? []) : (s.positions ?? []),
      fills: [...state.fills.values(), ...(s.fills ?? [])],
      theses: s.theses ?? [],
      retrospectives: s.retrospectives ?? [],
      memories: s.memories ?? [],
      agent_rules: s.agent_rules ?? [],
      version: version(),
    };
  }

  /** Handlers of plain requests: [status, body] or undefined when the path is not ours. */
  function http(method, path, body) {
    const b = body && typeof body === 'object' ? body : {};
    if (method === 'POST' && path === '/state/push-fills') {
      if (!Array.isArray(b.fills)) return [400, { error: 'fills must be an array' }];
      for (const fill of b.fills) state.fills.set(fill.id, fill);
      return [200, { accepted: b.fills.length }];
    }
    if (method === 'PUT' && path === '/state/account') {
      if (!b.balance || !Array.isArray(b.positions)) return [400, { error: 'bad account' }];
      state.account = b;
      state.version = version() + 1;
      return [200, { version: state.version }];
    }
    if (method === 'POST' && path === '/state/push') {
      if (!Array.isArray(b.ops)) return [400, { error: 'ops must be an array' }];
      for (const op of b.ops) if (op?.type === 'upsert') state.equity.set(op.sk, op.data);
      return [200, { ok: true }];
    }
    if (method === 'GET' && path === '/state/pull') return [200, pull()];
    return undefined;
  }

  const control = {
    'GET /__fake/cloud': () => [
      200,
      { fills: [...state.fills.values()], account: state.account, version: version(), equity: Object.fromEntries(state.equity) },
    ],
  };

  return { http, control, reset: () => (state = fresh()) };
}
