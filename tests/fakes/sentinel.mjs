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
//   "fill": true                    a new run starts with every section filled (bots, tick rules,
//                                   watched markets, schedules, alerts) and a written report at turn-off
//   "reports": [...]                the run reports of every thread, newest first
//   "reportStream": true            reports written at turn-off carry the run's stream
//   "summaries": [...]              the timeframe summaries of every thread
//   "prices": {"BTC/USDT": 90000}   the markets' prices the run's figures are drawn at (by default
//                                   BTC 60,000, ETH 3,000, SOL 140): levels, entries and results
//                                   scale with them
//   "account": true                 the run trades the paper account itself (sentinelAccountRun.mjs),
//                                   in place of the scripted figures: see there
// }
//
// The record's figures agree with each other: every closed trade is in the hunter's results, the
// scoreboard and the session counters count them, the realized result is their sum, the equity is
// the start plus that result (the screen adds the open trades' result itself), and what is kept
// safe is never more than the profit.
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
//   GET  /__fake/sentinel/instructions   every instruction received, with its pictures and files

import { createAccountRun } from './sentinelAccountRun.mjs';

export const HANG = Symbol('hang');

const PLAN_KEYS = ['mode', 'markets', 'hunt', 'keep', 'timetable', 'pace', 'paceSec', 'name'];

// The prices the scripted figures are written at.
const BASE_PRICES = { 'BTC/USDT': 60_000, 'ETH/USDT': 3_000, 'SOL/USDT': 140 };

const cents = (v) => Math.round(v * 100) / 100;

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// paper: the backend's paper fills (paperFills.mjs), for a run that trades the account; language():
// the user's interface language, which a run on the account writes its own texts in; keepNote:
// files the trade notes of its orders.
export function createSentinelSide(getScenario, push, paper = null, language = () => null, keepNote = undefined) {
  let seededFrom = getScenario();
  let state = fresh();
  const onAccount = () => !!(getScenario()?.sentinel?.account && paper);
  const accountRun = paper ? createAccountRun({ paper, getScenario, language, addActivity: (entry) => addActivity(entry), keepNote }) : null;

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
      instructions: [],
      reports: Array.isArray(s.reports) ? clone(s.reports) : [],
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

  /** A figure written at the base price of `symbol`, moved to the scenario's price of it. */
  function px(symbol, value) {
    const base = BASE_PRICES[symbol];
    const wanted = Number(getScenario()?.sentinel?.prices?.[symbol]);
    if (!base || !(wanted > 0)) return value;
    return cents((value * wanted) / base);
  }
  const shown = (v) => v.toLocaleString('en-US', { maximumFractionDigits: 2 });

  /** The counters, the scoreboard and the equity, from the closed trades and the open ones. */
  function settle(r) {
    const results = r.hunter?.results ?? [];
    const wins = results.filter((x) => x.pnl > 0).length;
    const losses = results.filter((x) => x.pnl < 0).length;
    const realized = cents(results.reduce((sum, x) => sum + x.pnl, 0));
    const open = (r.hunter?.positions ?? []).length;
    r.sessionTrades = results.length + open;
    r.sessionClosed = results.length;
    r.sessionWins = wins;
    r.sessionLosses = losses;
    r.sessionPnlUsd = realized;
    if (r.scoreboard) {
      r.scoreboard = {
        ...r.scoreboard, trades: results.length + open, open, closed: results.length, wins, losses,
        best: results.reduce((best, x) => Math.max(best, x.pnl), 0), realizedPnl: realized,
      };
    }
    r.currentEquityUsd = cents(r.startEquityUsd + realized);
    r.peakEquityUsd = Math.max(r.peakEquityUsd ?? 0, r.currentEquityUsd);
    if (r.keptSafe) r.keptSafe.amount = Math.min(r.keptSafe.amount ?? 0, Math.max(0, realized));
  }

  /** What the open trades would bring at their last price. */
  function openResult(r) {
    return cents((r.hunter?.positions ?? []).reduce((sum, p) => sum + (p.price - p.entry) * p.qty, 0));
  }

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
    if (state.onAccount) {
      accountRun.step(r, n);
      addActivity({ type: 'scan', title: `Scan ${n}`, detail: r.lastScanText });
      pushStatus();
      return clone(r);
    }
    const btc = px('BTC/USDT', 60000 + n * 50);
    r.lastCheckAt = now();
    r.lastScanText = `Scan ${n}: looked at 40 markets; BTC/USDT leads, nothing else moving on volume.`;
    r.lastToolCalls = [{ name: 'get_ticker', result: `BTC/USDT ${btc}` }];
    r.hunter = r.hunter ?? { positions: [], results: [] };
    // A run that watches markets by its rule lists them; a hunter lists the coins rising most.
    r.hunter.lastScan = {
      at: now(), looked: 40, marketDown: false,
      risers: r.watching ? [] : [{ symbol: 'BTC/USDT', rise: 0.012, prices: [px('BTC/USDT', 59800), px('BTC/USDT', 59900), btc] }, { symbol: 'ETH/USDT', rise: 0.004, prices: [px('ETH/USDT', 2990), px('ETH/USDT', 3000)] }],
    };
    if (r.instruction && !(r.instructionReplies ?? []).some((x) => x.instructionAt === r.instruction.at)) {
      r.instructionReplies = [...(r.instructionReplies ?? []), { instructionAt: r.instruction.at, at: now(), text: `Understood: ${r.instruction.text}` }];
      delete r.working;
    }
    const trading = !r.permissions?.watchOnly && r.state !== 'paused';
    if (trading && n === 1) {
      const entry = px('BTC/USDT', 60000);
      r.hunter.positions.push({ symbol: 'BTC/USDT', entry, qty: 0.05, stop: px('BTC/USDT', 58200), target: 0, peak: btc, price: btc, openedAt: Date.now() });
      addActivity({ type: 'action', title: 'Bought BTC/USDT', detail: `0.05 BTC at ${shown(entry)}`, side: 'buy', symbol: 'BTC/USDT' });
      r.state = 'acting';
    } else if (trading && n === 4 && r.hunter.positions.length > 0) {
      const p = r.hunter.positions.shift();
      const exit = px('BTC/USDT', 60400);
      const pnl = cents((exit - p.entry) * p.qty);
      r.hunter.results = [...(r.hunter.results ?? []), { symbol: p.symbol, entry: p.entry, exit, qty: p.qty, pnl, ret: cents((exit / p.entry - 1) * 10_000) / 10_000, why: 'stopped', openedAt: p.openedAt, closedAt: Date.now() }];
      addActivity({ type: 'action', title: 'Sold BTC/USDT', detail: `Stop hit at ${shown(exit)}`, pnlUsd: pnl, side: 'sell', symbol: 'BTC/USDT' });
      r.state = 'watching';
    } else if (r.state !== 'paused') {
      for (const p of r.hunter.positions) p.price = btc;
    }
    settle(r);
    r.equityLine = [...(r.equityLine ?? []), [Date.now(), cents(r.currentEquityUsd + openResult(r))]].slice(-300);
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
    state.onAccount = onAccount();
    if (state.onAccount) accountRun.arm(state.record, b);
    else {
      if (getScenario()?.sentinel?.fill) filled(state.record);
      settle(state.record);
    }
    state.activity = [];
    addActivity({ type: 'lifecycle', title: 'Didizaza Duvizeze turned on', detail: `Watching ${state.record.exchange}` });
    schedule();
    return clone(state.record);
  }

  /** The report of a run that just ended, as the service writes it. */
  function report(r) {
    const endedAt = now();
    const ran = Math.max(0, Math.round((Date.parse(endedAt) - Date.parse(r.runStartedAt ?? r.armedAt)) / 1000));
    const results = r.hunter?.results ?? [];
    const stream = getScenario()?.sentinel?.reportStream
      ? {
        kept: clone(r.keptSafe?.moves ?? []),
        told: [...(r.instructionLog ?? []), ...(r.instruction ? [r.instruction] : [])],
        replies: clone(r.instructionReplies ?? []),
        notes: state.activity.filter((a) => a.type !== 'scan' && a.type !== 'action').slice(0, 50),
      }
      : null;
    return {
      threadId: r.threadId, exchange: r.exchange, currency: r.currency ?? 'USD', cashMode: r.cashMode,
      watchOnly: !!r.permissions?.watchOnly, modes: [{ mode: r.permissions?.watchOnly ? 'watch' : 'trade' }],
      startedAt: r.runStartedAt ?? r.armedAt, endedAt, ranSeconds: ran,
      startEquity: r.startEquityUsd, endEquity: state.onAccount ? r.currentEquityUsd : cents(r.currentEquityUsd + openResult(r)), peakEquity: r.peakEquityUsd, equityLine: clone(r.equityLine ?? []),
      trades: r.sessionTrades ?? 0, wins: r.sessionWins ?? 0, losses: r.sessionLosses ?? 0, best: results.reduce((best, x) => Math.max(best, x.pnl), 0),
      keptSafe: r.keptSafe?.amount ?? 0, planChanges: clone(r.tradingPlanHistory ?? []), closed: clone(results),
      // What it bought and the user kept at turn-off, still open.
      open: clone(r.hunter?.positions ?? []), stream,
    };
  }

  /** Every section of the live screen filled: bots, tick rules, watched markets, schedules and alerts. */
  function filled(r) {
    const t = Date.now();
    const at = (ms) => new Date(t + ms).toISOString();
    const btc = (v) => px('BTC/USDT', v);
    const eth = (v) => px('ETH/USDT', v);
    const sol = (v) => px('SOL/USDT', v);
    // Three trades closed earlier in the run: two won, one lost.
    const closed = (symbol, entry, exit, qty, why, ago) => ({
      symbol, entry, exit, qty, pnl: cents((exit - entry) * qty), ret: cents((exit / entry - 1) * 10_000) / 10_000, why,
      openedAt: t - ago - 3_600_000, closedAt: t - ago,
    });
    Object.assign(r, {
      bots: [
        { id: 'grid-1', kind: 'grid', symbol: 'ETH/USDT', status: 'running', cost: 400, held: 0.12, per: 0.12, price: eth(3000), realized: 6.5, buys: 5, sells: 3,
          fills: [{ side: 'buy', money: 100, price: eth(2950), at: at(-600_000) }, { side: 'sell', money: 103, price: eth(3050), pnl: 3.2, at: at(-300_000) }],
          createdAt: at(-86_400_000), grid: { lower: eth(2800), upper: eth(3300), lines: 6, perLine: 100 }, cells: [false, true, false, false, false, false] },
        { id: 'dca-1', kind: 'dca', symbol: 'BTC/USDT', status: 'running', cost: 250, held: 0.004, price: btc(60000), realized: 0, buys: 5, sells: 0,
          fills: [{ side: 'buy', money: 50, price: btc(59800), at: at(-3_600_000) }], createdAt: at(-5 * 86_400_000), nextAt: at(5_400_000),
          dca: { amount: 50, every: { n: 1, unit: 'day', at: '09:00' }, dipPct: 3 }, ref: btc(61000) },
        { id: 'dca-2', kind: 'dca', symbol: 'SOLUSDT', status: 'paused', reason: 'balance', reasonDetail: 'Free cash 3.20 USDT', cost: 40, held: 0.3, price: sol(140), buys: 2, sells: 0,
          createdAt: at(-2 * 86_400_000), dca: { amount: 20, every: { n: 2, unit: 'week', weekday: 1 } } },
      ],
      tickRules: [
        { id: 'rule-1', symbol: 'BTC/USDT', side: 'buy', movePct: -1.5, windowSec: 300, stopPct: 1, targetPct: 2 },
        { id: 'rule-2', symbol: 'ETH/USDT', side: 'sell', movePct: 2, windowSec: 45, stopPct: 1.5 },
        { id: 'rule-3', symbol: 'SOL/USDT', side: 'buy', movePct: 3, windowSec: 7200, stopPct: 2, off: true },
      ],
      tickRuleState: {
        fired: [{ ruleId: 'rule-1', outcome: `opened at ${btc(59410.5)}`, at: at(-1_500_000) }, { ruleId: 'rule-2', outcome: 'closed +1.24% at target', at: at(-30_000) }],
        positions: [{ ruleId: 'rule-1', symbol: 'BTC/USDT', side: 1, entry: btc(59410.5), qty: 0.002, stop: btc(58816), target: btc(60598), ticket: 'r1-1', openedAt: at(-1_500_000) }],
      },
      watchRule: { lookback: 20, candleSec: 300, cleanPct: 60, longOnly: false, withTrend: true },
      watching: [
        { symbol: 'BTC/USDT', state: 'holding', side: 1, dir: 1, closes: [59500, 59700, 59900, 60050].map(btc) },
        { symbol: 'ETH/USDT', state: 'ready', dir: 1, near: 1, closes: [2950, 2980, 3000].map(eth) },
        { symbol: 'SOL/USDT', state: 'waiting', dir: -1, near: 0.97, closes: [141, 140, 139].map(sol) },
        { symbol: 'XRP/USDT', state: 'waiting', dir: 0, near: 0.4, wait: 'against_trend', closes: [0.52, 0.53] },
        { symbol: 'ADA/USDT', state: 'checking', closes: [] },
        { symbol: 'DOGE/USDT', state: 'blocked', block: { why: 'too_big', limit: 'max_trade', amount: 12.5, currency: 'USD', cap: 10, need: 13 }, closes: [0.1, 0.11] },
        { symbol: 'AVAX/USDT', state: 'blocked', block: { why: 'history' }, closes: [] },
      ],
      schedules: [
        { id: 'sch-1', what: 'Gold price update', everyMinutes: 60, nextAt: at(900_000) },
        { id: 'sch-2', what: 'How my BTC is doing', everyMinutes: 15, nextAt: at(300_000) },
      ],
      alerts: [
        { id: 'al-1', symbol: 'BTC/USDT', side: 'above', level: btc(61000), fromPrice: btc(60000) },
        { id: 'al-2', symbol: 'ETH/USDT', side: 'below', level: eth(2990), fromPrice: eth(3000) },
      ],
      firedAlerts: [{ id: 'al-0', symbol: 'SOL/USDT', side: 'above', level: sol(138), price: sol(138.4), firedAt: at(-1_200_000) }],
      watchList: ['BTC/USDT', 'ETH/USDT', 'SOL/USDT'],
      watchLevels: [{ symbol: 'BTC/USDT', side: 'below', level: btc(58000) }],
      keptSafe: { amount: 12.5, nextAt: t + 1_800_000, moves: [{ at: at(0), amount: 12.5 }] },
      scoreboard: { trades: 0, wins: 0, losses: 0, best: 0, realizedPnl: 0 },
      instructionReplies: [],
    });
    r.hunter = {
      ...(r.hunter ?? {}),
      results: [
        closed('ETH/USDT', eth(2950), eth(3010), 0.1, 'target', 5_400_000),
        closed('BTC/USDT', btc(59000), btc(59400), 0.05, 'stopped', 3_600_000),
        closed('SOL/USDT', sol(142), sol(138), 3, 'stopped', 1_800_000),
      ],
      lastScan: { at: at(0), looked: 42, risers: [] },
    };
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
      if (path === '/holdings' && r && state.onAccount) return [200, { ok: true, ...accountRun.holdings(r), at: Date.now() }];
      if (path === '/holdings') {
        const positions = r?.hunter?.positions ?? [];
        return [200, {
          ok: true,
          holdings: positions.map((p) => ({ symbol: p.symbol, qty: p.qty, price: p.price, entry: p.entry })),
          equity: r?.currentEquityUsd ?? null,
          at: Date.now(),
        }];
      }
      if (path === '/reports') {
        const thread = url.searchParams.get('threadId');
        return [200, { ok: true, reports: state.reports.filter((x) => !x.threadId || x.threadId === thread) }];
      }
      if (path.startsWith('/summaries/')) return [200, { ok: true, summaries: clone(getScenario()?.sentinel?.summaries ?? []) }];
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
        const sold = b.keep !== true && holds(r);
        if (state.onAccount) accountRun.turnOff(r, b.keep === true);
        state.turnedOff.push({ exchange: r.exchange, keep: b.keep === true, sold });
        state.reports.unshift(report(r));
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
        const images = Array.isArray(b.images) ? b.images.filter((x) => typeof x === 'string') : [];
        const files = Array.isArray(b.files) ? b.files : [];
        state.instructions.push({ text: String(b.text ?? ''), images, files });
        if (r.instruction) r.instructionLog = [...(r.instructionLog ?? []), r.instruction].slice(-20);
        r.instruction = { at: now(), text: String(b.text ?? ''), images: images.length, files: files.length };
        r.working = { at: now(), step: 'thinking' };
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
        const no = refused('cancel');
        if (no) return no;
        if (!same(b.exchange)) return [200, { ok: false, error: 'not_armed' }];
        const field = b.kind === 'schedule' ? 'schedules' : 'alerts';
        r[field] = (r[field] ?? []).filter((e) => e.id !== b.id);
        return [200, { ok: true }];
      }
      case '/bots': {
        const no = refused('bots');
        if (no) return no;
        const bot = same(b.exchange) ? (r.bots ?? []).find((x) => x.id === b.id) : null;
        if (!bot) return [200, { ok: false, error: 'no_bot' }];
        if (b.action === 'pause') Object.assign(bot, { status: 'paused', reason: 'user' });
        else if (b.action === 'resume') {
          bot.status = 'running';
          delete bot.reason;
        } else if (b.action === 'stop') {
          Object.assign(bot, { status: 'stopped', reason: 'user' });
          if (b.sell === true) {
            bot.sold = true;
            bot.held = 0;
            bot.cells = (bot.cells ?? []).map(() => false);
          }
        } else return [200, { ok: false, error: 'bad_action' }];
        pushStatus();
        return [200, { ok: true }];
      }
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
    'GET /__fake/sentinel/instructions': () => current() && [200, { instructions: state.instructions }],
    'POST /__fake/sentinel/step': () => current() && [200, { ok: true, record: step() }],
    'POST /__fake/sentinel/plan': (body) => current() && [200, { ok: true, record: planChange(body ?? {}) }],
    'POST /__fake/sentinel/state': (body) => {
      current();
      if (!state.record) return [409, { error: 'not armed' }];
      const b = body && typeof body === 'object' ? body : {};
      for (const key of ['state', 'pausedReason', 'pausedDetail', 'scansOnHold', 'lastCheckAt', 'nextCheckAt', 'marketClosed', 'accountKind', 'hunter', 'holdsPositions', 'bots', 'tickRules', 'tickRuleState', 'watching', 'watchRule', 'schedules', 'alerts', 'firedAlerts', 'watchList', 'watchLevels', 'instructionReplies', 'instructionLog', 'working', 'permissions', 'keptSafe', 'scoreboard']) {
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
