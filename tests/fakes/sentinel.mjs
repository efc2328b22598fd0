// The fake backend's Sentinel: one armed record per user, kept as state, with a scripted run that
// moves equity, positions, scans and activity and pushes them over /live.
//
// Scenario "sentinel": {
//   "sentinel": {...record},        the armed record at the start (none: not armed)
//   "activity": [...],              its activity, newest first
//   "refuse":   {arm|disarm|pause|resume|config|thread: error code or true}   answered {ok: false, error}
//   "hang":     {arm: true}         the arm request is never answered
//   "startEquity": 10000            the equity a new run starts with
//   "runEveryMs": 5000              a step of the run every so often (the demo); tests step by hand
// }
//
// Paths (all recorded by the backend): GET /sentinel/status, /activity?exchange&limit, /stats,
// /holdings?exchange, /reports, /summaries/{threadId}; POST /sentinel/arm, /disarm ({exchange, keep?}),
// /pause, /resume, /update-config, /update-thread, /instruct, /plan/undo, /requests/cancel, /bots.
//
// Control endpoints (never recorded):
//   GET  /__fake/sentinel          {record, activity, turnedOff: [{exchange, keep, sold}]}
//   POST /__fake/sentinel          {refuse?, hang?}: replaces those settings
//   POST /__fake/sentinel/step     one step of the scripted run; answers the new record
//   POST /__fake/sentinel/plan     {said, by, changes: {key: value}}: a plan change that can be undone
//   POST /__fake/sentinel/state    {state?, pausedReason?, scansOnHold?, marketClosed?, hunter?, ...}: the
//                                  service changes the record (null removes a member)

export const HANG = Symbol('hang');

const PLAN_KEYS = ['mode', 'markets', 'hunt', 'keep', 'timetable', 'pace', 'paceSec', 'name'];

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export function createSentinelSide(getScenario, push) {
  let seededFrom = getScenario();
  let state = fresh();

  // A new scenario starts the Sentinel over from it.
  function current() {
    if (getScenario() !== seededFrom) {
      seededFrom = getScenario();
      state = fresh();
    }
    return state;
  }

  function fresh() {
    const s = getScenario()?.sentinel ?? {};
    const record = s.sentinel && s.sentinel.state !== 'disarmed' ? clone(s.sentinel) : null;
    return {
      record,
      activity: Array.isArray(s.activity) ? clone(s.activity) : [],
      refuse: { ...(s.refuse ?? {}) },
      hang: { ...(s.hang ?? {}) },
      turnedOff: [],
      step: 0,
    };
  }

  let timer = null;
  function schedule() {
    const every = Number(getScenario()?.sentinel?.runEveryMs ?? 0);
    if (timer || !(every > 0)) return;
    timer = setInterval(() => {
      if (state.record) step();
    }, every);
    timer.unref?.();
  }

  const now = () => new Date().toISOString();

  function statusAnswer() {
    return { ok: true, sentinel: state.record ?? { state: 'disarmed' }, sentinels: [], stats: state.record ? stats() : null };
  }

  function stats() {
    const r = state.record;
    return { trades: r.sessionTrades ?? 0, wins: r.sessionWins ?? 0, losses: r.sessionLosses ?? 0, pnlUsd: r.sessionPnlUsd ?? 0 };
  }

  function addActivity(entry) {
    const full = { timestamp: now(), severity: 'info', ...entry };
    state.activity.unshift(full);
    state.activity = state.activity.slice(0, 200);
    if (state.record) push('sentinel', { type: 'sentinel_activity', exchange: state.record.exchange, data: full });
    return full;
  }

  function pushStatus() {
    push('sentinel', { type: 'sentinel', data: statusAnswer() });
  }

  function refused(what) {
    const code = state.refuse[what];
    if (!code) return null;
    return [200, { ok: false, error: typeof code === 'string' ? code : `${what}_refused` }];
  }

  function holds(record) {
    return (record.hunter?.positions ?? []).length > 0;
  }

  /** One step of the scripted run: a scan, a buy on the first step, the equity moving, a sale on the fourth. */
  function step() {
    const r = state.record;
    if (!r) return null;
    state.step += 1;
    const n = state.step;
    const move = n % 3 === 0 ? -0.004 : 0.006;
    r.currentEquityUsd = Math.round(r.currentEquityUsd * (1 + move) * 100) / 100;
    r.peakEquityUsd = Math.max(r.peakEquityUsd ?? 0, r.currentEquityUsd);
    r.equityLine = [...(r.equityLine ?? []), [Date.now(), r.currentEquityUsd]].slice(-300);
    r.lastCheckAt = now();
    r.lastScanText = `Scan ${n}: looked at 40 markets; BTC/USDT leads, nothing else moving on volume.`;
    r.lastToolCalls = [{ name: 'get_ticker', result: `BTC/USDT ${60000 + n * 50}` }];
    r.hunter = r.hunter ?? { positions: [], results: [] };
    const trading = !r.permissions?.watchOnly && r.state !== 'paused';
    if (trading && n === 1) {
      r.hunter.positions.push({ symbol: 'BTC/USDT', entry: 60000, qty: 0.05, stop: 58200, target: 0, peak: 60050, price: 60050, openedAt: Date.now() });
      r.sessionTrades = (r.sessionTrades ?? 0) + 1;
      addActivity({ type: 'action', title: 'Bought BTC/USDT', detail: '0.05 BTC at 60,000', side: 'buy', symbol: 'BTC/USDT' });
      r.state = 'acting';
    } else if (trading && n === 4 && r.hunter.positions.length > 0) {
      const p = r.hunter.positions.shift();
      r.hunter.results = [...(r.hunter.results ?? []), { symbol: p.symbol, entry: p.entry, exit: 60400, qty: p.qty, pnl: 20, ret: 0.0067, why: 'stopped', openedAt: p.openedAt, closedAt: Date.now() }];
      r.sessionWins = (r.sessionWins ?? 0) + 1;
      r.sessionClosed = (r.sessionClosed ?? 0) + 1;
      r.sessionPnlUsd = (r.sessionPnlUsd ?? 0) + 20;
      addActivity({ type: 'action', title: 'Sold BTC/USDT', detail: 'Stop hit at 60,400', pnlUsd: 20, side: 'sell', symbol: 'BTC/USDT' });
      r.state = 'watching';
    } else if (r.state !== 'paused') {
      for (const p of r.hunter.positions) p.price = 60000 + n * 50;
    }
    r.holdsPositions = holds(r);
    addActivity({ type: 'scan', title: `Scan ${n}`, detail: r.lastScanText });
    pushStatus();
    return clone(r);
  }

  function arm(body) {
    const b = body && typeof body === 'object' ? body : {};
    const equity = Number(getScenario()?.sentinel?.startEquity ?? 10000);
    const at = now();
    state.step = 0;
    state.record = {
      userId: 'user-1',
      exchange: String(b.exchange ?? ''),
      accountId: String(b.accountId ?? ''),
      cashMode: b.cashMode === 'live' ? 'live' : 'test',
      threadId: String(b.threadId ?? ''),
      model: typeof b.model === 'string' ? b.model : undefined,
      currency: 'USD',
      timeZone: 'UTC',
      state: 'watching',
      armedAt: at,
      runStartedAt: at,
      lastCheckAt: at,
      permissions: clone(b.permissions ?? {}),
      customDirective: String(b.customDirective ?? ''),
      drawdownShieldPct: Number(b.drawdownShieldPct ?? 5),
      startEquityUsd: equity,
      currentEquityUsd: equity,
      peakEquityUsd: equity,
      equityLine: [[Date.now(), equity]],
      keptSafe: { amount: 0, moves: [] },
      hunter: { positions: [], results: [] },
      holdsPositions: false,
      tradingPlan: { mode: b.permissions?.watchOnly ? 'guard' : 'hunt' },
      tradingPlanHistory: [],
      sessionTrades: 0,
      sessionWins: 0,
      sessionLosses: 0,
    };
    state.activity = [];
    addActivity({ type: 'lifecycle', title: 'Didizaza Duvizeze turned on', detail: `Watching ${state.record.exchange}` });
    schedule();
    return clone(state.record);
  }

  function planChange({ said = 'Change', by = 'user', changes = {} } = {}) {
    const r = state.record;
    if (!r) return null;
    const before = clone(r.tradingPlan ?? {});
    const list = [];
    for (const [key, to] of Object.entries(changes)) {
      if (!PLAN_KEYS.includes(key)) continue;
      list.push({ key, from: before[key] ?? null, to });
    }
    r.tradingPlan = { ...before, ...changes };
    r.tradingPlanHistory = [...(r.tradingPlanHistory ?? []), { at: now(), said, by, before, changes: list }];
    pushStatus();
    return clone(r);
  }

  function http(method, url, body) {
    if (!url.pathname.startsWith('/sentinel/')) return undefined;
    current();
    const path = url.pathname.slice('/sentinel'.length);
    const b = body && typeof body === 'object' ? body : {};
    const r = state.record;
    const same = (exchange) => r && String(exchange ?? '').toLowerCase() === String(r.exchange).toLowerCase();
    if (method === 'GET') {
      if (path === '/status') return [200, statusAnswer()];
      if (path === '/activity') {
        const limit = Number(url.searchParams.get('limit') ?? 50);
        const exchange = url.searchParams.get('exchange');
        return [200, { ok: true, activity: exchange && r && !same(exchange) ? [] : state.activity.slice(0, limit) }];
      }
      if (path === '/stats') return [200, { ok: true, stats: r ? stats() : null }];
      if (path === '/holdings') {
        const positions = r?.hunter?.positions ?? [];
        return [200, {
          ok: true,
          holdings: positions.map((p) => ({ symbol: p.symbol, qty: p.qty, price: p.price, entry: p.entry })),
          equity: r?.currentEquityUsd ?? null,
          at: Date.now(),
        }];
      }
      if (path === '/reports') return [200, { ok: true, reports: [] }];
      if (path.startsWith('/summaries/')) return [200, { ok: true, summaries: [] }];
      return [404, { ok: false, error: 'not found' }];
    }
    if (method !== 'POST') return [405, { ok: false, error: 'method not allowed' }];
    switch (path) {
      case '/arm': {
        if (state.hang.arm) return HANG;
        return refused('arm') ?? [200, { ok: true, sentinel: arm(b) }];
      }
      case '/disarm': {
        const no = refused('disarm');
        if (no) return no;
        if (!same(b.exchange)) return [200, { ok: false, error: 'not_armed' }];
        state.turnedOff.push({ exchange: r.exchange, keep: b.keep === true, sold: b.keep !== true && holds(r) });
        addActivity({ type: 'lifecycle', title: 'Didizaza Duvizeze turned off', detail: b.keep ? 'Kept what it held' : 'Sold what it held' });
        state.record = null;
        pushStatus();
        return [200, { ok: true }];
      }
      case '/pause':
      case '/resume': {
        const no = refused(path.slice(1));
        if (no) return no;
        if (!same(b.exchange)) return [200, { ok: false, error: 'not_armed' }];
        if (path === '/pause') Object.assign(r, { state: 'paused', pausedReason: 'user', pausedAt: now() });
        else {
          Object.assign(r, { state: 'watching' });
          delete r.pausedReason;
          delete r.pausedAt;
        }
        pushStatus();
        return [200, { ok: true }];
      }
      case '/update-config': {
        const no = refused('config');
        if (no) return no;
        if (!same(b.exchange)) return [200, { ok: false, error: 'not_armed' }];
        if (typeof b.customDirective === 'string') r.customDirective = b.customDirective;
        if (typeof b.drawdownShieldPct === 'number') r.drawdownShieldPct = b.drawdownShieldPct;
        if (b.permissions && typeof b.permissions === 'object') r.permissions = { ...r.permissions, ...b.permissions };
        pushStatus();
        return [200, { ok: true }];
      }
      case '/update-thread': {
        const no = refused('thread');
        if (no) return no;
        if (!same(b.exchange)) return [200, { ok: false, error: 'not_armed' }];
        r.threadId = String(b.threadId ?? '');
        return [200, { ok: true }];
      }
      case '/instruct': {
        if (!same(b.exchange)) return [200, { ok: false, error: 'not_armed' }];
        r.instruction = { at: now(), text: String(b.text ?? '') };
        return [200, { ok: true, instruction: r.instruction }];
      }
      case '/plan/undo': {
        if (!same(b.exchange)) return [200, { ok: false, error: 'not_armed' }];
        const last = (r.tradingPlanHistory ?? []).at(-1);
        if (!last?.before || last.said === 'Undo') return [200, { ok: false, error: 'nothing_to_undo' }];
        const undone = r.tradingPlan;
        r.tradingPlan = clone(last.before);
        r.tradingPlanHistory.push({ at: now(), said: 'Undo', by: 'user', changes: Object.keys(undone ?? {}).map((key) => ({ key, from: undone[key], to: last.before[key] ?? null })) });
        pushStatus();
        return [200, { ok: true }];
      }
      case '/requests/cancel': {
        if (!same(b.exchange)) return [200, { ok: false, error: 'not_armed' }];
        const field = b.kind === 'schedule' ? 'schedules' : 'alerts';
        r[field] = (r[field] ?? []).filter((e) => e.id !== b.id);
        return [200, { ok: true }];
      }
      case '/bots':
        return [200, { ok: same(b.exchange) }];
      default:
        return [404, { ok: false, error: 'not found' }];
    }
  }

  const control = {
    'GET /__fake/sentinel': () => current() && [200, { record: state.record, activity: state.activity, turnedOff: state.turnedOff }],
    'POST /__fake/sentinel': (body) => {
      current();
      const b = body && typeof body === 'object' ? body : {};
      if (b.refuse) state.refuse = { ...b.refuse };
      if (b.hang) state.hang = { ...b.hang };
      return [200, { ok: true }];
    },
    'POST /__fake/sentinel/step': () => current() && [200, { ok: true, record: step() }],
    'POST /__fake/sentinel/plan': (body) => current() && [200, { ok: true, record: planChange(body ?? {}) }],
    'POST /__fake/sentinel/state': (body) => {
      current();
      if (!state.record) return [409, { error: 'not armed' }];
      const b = body && typeof body === 'object' ? body : {};
      for (const key of ['state', 'pausedReason', 'pausedDetail', 'scansOnHold', 'marketClosed', 'accountKind', 'hunter', 'holdsPositions']) {
        if (key in b) {
          if (b[key] === null) delete state.record[key];
          else state.record[key] = b[key];
        }
      }
      pushStatus();
      return [200, { ok: true, record: clone(state.record) }];
    },
  };

  return {
    http,
    control,
    reset: () => {
      seededFrom = getScenario();
      state = fresh();
    },
    close: () => {
      if (timer) clearInterval(timer);
      timer = null;
    },
  };
}
