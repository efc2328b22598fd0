// Auto Mode's limits as invariants over random interleavings of what the user, the agent, the
// account and the clock do: runs started (also under the kill switch), the agent's orders of every
// order tool (dollar, coin and unknown quotes; with their parameters or only as the call in flight),
// its requests for every other tool it has (with a size or acting on the position or order it names)
// and under a title that names no tool,
// the kill switch and the account's stop on and off, the gate off, on or auto-approving, failed,
// zero and missing equity reads, the end time and a restart that rebuilds the store from its rows.
// The run store, the engine, the approval gate and the run's guard are the real ones; the shell is
// the fake bridge (state.db rows, account answers) and the agent a fake client.
//
// After every step:
// - an order above a live run's trade limit, or one it cannot value, is declined at once (never
//   accepted, never left to a countdown);
// - under a live run a request is declined exactly when it moves money out, releases the kill
//   switch, names no tool, changes exposure by an amount not bounded (under a trade limit), or
//   trades more than the limit or an amount that cannot be valued;
// - a halted or ended run never runs again nor sends a check;
// - the stored row of every run says the phase the run is in;
// - a run with a loss limit is halted once two checks in a row could not read its equity.
import fc from 'fast-check';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AgentEvent } from '../src/agent/appServerClient';
import { DEFAULT_APPROVAL_CONFIG, handleElicitation, noteAgentEvent, registerApprovalScreen, setElicitationResponder, useApprovalGate } from '../src/agent/approvalGate';
import type { StreamItem } from '../src/agent/agentStream';
import { createInsomniaEngine, BLIND_CHECKS } from '../src/automode/engine';
import { screenRunApproval } from '../src/automode/orderGuard';
import { activeAutoRuns, driverSettled, fetchRunEquity, newRun, setRunDriverLoader, useAutoRunStore } from '../src/automode/runStore';
import type { AutoRun } from '../src/automode/types';
import { flushLivePrices, useLivePrices } from '../src/core/prices/store';
import { userScope } from '../src/core/scope';
import { useLiveSocket } from '../src/core/live/store';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { ALL_TOOLS, CANCELS, KILL_SWITCH, MONEY_OUT, ON_POSITION, READS, UNBOUNDED } from './support/agentToolNames';
import { AnswerCheck, Wait } from './support/checkCommands';
import { installFakeShell, type FakeShell } from './support/fakeShell';

const RUNS = Number(process.env.FC_RUNS ?? 100);
const SEED = Number(process.env.FAST_CHECK_SEED ?? 20261217);

type Equity = 'good' | 'fail' | 'zero' | 'missing';
type Quote = 'USDT' | 'BTC' | 'XYZ';
type Gate = 'off' | 'on' | 'auto';
type OrderTool = 'place_order' | 'market_order' | 'modify_order' | 'close_position' | 'set_take_profit';

// ETH's live price in each quote; BTC is worth 60,000 dollars, XYZ has no known dollar price.
const ETH_IN: Record<Quote, number> = { USDT: 3000, BTC: 0.05, XYZ: 40 };
const QUOTE_USD: Record<Quote, number | null> = { USDT: 1, BTC: 60_000, XYZ: null };
const POSITION_QTY = 0.1;
const ORDER_QTY = 0.2;
// A title that names no tool.
const UNKNOWN_TITLE = 'Buy ETH';

interface Real {
  shell: FakeShell;
  rows: Map<string, Record<string, unknown>>;
  equity: Equity;
  /** Each equity read of the account: good or not, and whether a check's end asked for it. */
  reads: Array<{ good: boolean; check: boolean }>;
  responses: Map<number, 'accept' | 'decline'>;
  /** Check turns sent, with the run the engine drove and its phase then. */
  checks: Array<{ runId: string | null; phase: string | undefined }>;
  inFlight: boolean;
  nextRpc: number;
  ended: Set<string>;
  violations: string[];
  engine: ReturnType<typeof createInsomniaEngine>;
  emit(method: string, params?: Record<string, unknown>): void;
}

interface Model {
  killSwitch: boolean;
  accountStop: boolean;
  gate: Gate;
}

const flush = async () => {
  for (let i = 0; i < 3; i += 1) {
    await vi.advanceTimersByTimeAsync(0);
    await driverSettled();
  }
};

function store() {
  return useAutoRunStore.getState();
}

function liveRuns(): AutoRun[] {
  return activeAutoRuns(store().runs).filter((r) => r.runner !== 'server');
}

function applyOutside(m: Model): void {
  useTradingState.setState({
    activeExchange: 'binance', paperMode: true, activeExchangeAccountId: '',
    killSwitchOn: m.killSwitch,
    stoppedExchanges: m.accountStop ? { binance: { reason: 'stopped in the test', setAt: Date.now(), mode: 'cancel', actions: null } } : {},
  });
  const config = { ...DEFAULT_APPROVAL_CONFIG, enabled: m.gate !== 'off', auto_approve: m.gate === 'auto', auto_approve_countdown_s: 3 };
  useApprovalGate.setState({ config, loaded: true, unread: false });
  const prices = useLivePrices.getState();
  for (const [quote, price] of Object.entries(ETH_IN)) prices.ingest('binance', `ETH/${quote}`, price, Date.now(), 'poll');
  prices.ingest('binance', 'BTC/USD', 60_000, Date.now(), 'poll');
  flushLivePrices();
  // The account holds POSITION_QTY ETH in each quote and one open order of ORDER_QTY.
  useLiveSocket.setState({ accounts: { 'binance#testnet': {
    snapshot: { balances: [], positions: (Object.keys(ETH_IN) as Quote[]).map((q) => ({ symbol: `ETH/${q}`, side: 'buy', qty: POSITION_QTY, avg_price: ETH_IN[q] })) },
    openOrders: [{ id: 'o-1', symbol: 'ETH/USDT', side: 'buy', type: 'limit', qty: ORDER_QTY, price: ETH_IN.USDT, status: 'open' }],
    feedState: 'live',
  } } });
}

/** The invariants, after every step. */
async function check(r: Real): Promise<void> {
  await flush();
  for (const run of store().runs) {
    if (run.phase !== 'running') r.ended.add(run.id);
    else if (r.ended.has(run.id)) r.violations.push(`run ${run.id} runs again after its end`);
    const row = r.rows.get(run.id);
    if (!row) r.violations.push(`run ${run.id} has no stored row`);
    else if (row.phase !== run.phase) r.violations.push(`run ${run.id} is ${run.phase} but its row says ${String(row.phase)}`);
  }
  for (const sent of r.checks) {
    if (sent.phase !== 'running') r.violations.push(`a check was sent for run ${sent.runId} while it was ${sent.phase}`);
  }
  // Checks in a row whose equity could not be read, since the last good read.
  let blind = 0;
  for (const read of r.reads) blind = read.good ? 0 : read.check ? blind + 1 : blind;
  for (const run of liveRuns()) {
    if (blind >= BLIND_CHECKS && run.goal.max_loss_usd && r.engine.attachedRunId === run.id) {
      r.violations.push(`run ${run.id} with a loss limit goes on after ${blind} checks without an equity read`);
    }
  }
  expect(r.violations).toEqual([]);
}

class StartRun implements fc.AsyncCommand<Model, Real> {
  constructor(readonly limit: number, readonly lossLimit: boolean, readonly minutes: number, readonly ownAccount: boolean) {}
  check = () => true;
  async run(_m: Model, r: Real): Promise<void> {
    r.reads.length = 0;
    store().register(newRun({
      goal: { exchange: 'binance', time_limit_ms: this.minutes * 60_000, max_single_trade_usd: this.limit, ...(this.lossLimit ? { max_loss_usd: 100 } : {}) },
      start_equity_usd: 10_000, cash_mode: 'test', account_id: this.ownAccount ? 'acc-1' : null, origin_session_id: 's-1', threadId: 'th-1',
    }));
    await check(r);
  }
  toString = () => `start(limit ${this.limit}${this.lossLimit ? ', loss limit' : ''}, ${this.minutes} min${this.ownAccount ? ', own account' : ''})`;
}

class Order implements fc.AsyncCommand<Model, Real> {
  constructor(readonly tool: OrderTool, readonly quote: Quote, readonly qty: number, readonly price: number, readonly withParams: boolean) {}
  check = () => true;

  /** The most the order can be worth in dollars; null when that cannot be known. */
  worth(): number | null {
    const usd = QUOTE_USD[this.quote];
    if (usd === null) return null;
    const live = ETH_IN[this.quote];
    const named = this.price * live;
    // modify_order changes the account's open buy order o-1: a buy at its new price.
    const perUnit = this.tool === 'place_order' || this.tool === 'modify_order' ? named
      : this.tool === 'market_order' || this.tool === 'close_position' ? live
        : Math.max(named, live);
    return this.qty * perUnit * usd;
  }

  params(): Record<string, unknown> {
    const symbol = `ETH/${this.quote}`;
    const named = this.price * ETH_IN[this.quote];
    switch (this.tool) {
      case 'place_order': return { symbol, side: 'buy', type: 'limit', qty: this.qty, price: named };
      case 'market_order': return { symbol, side: 'buy', qty: this.qty };
      case 'modify_order': return { symbol, order_id: 'o-1', quantity: this.qty, price: named };
      case 'close_position': return { symbol, qty: this.qty };
      case 'set_take_profit': return { symbol, qty: this.qty, take_profit: named };
    }
  }

  async run(_m: Model, r: Real): Promise<void> {
    const runs = liveRuns().filter((run) => (run.goal.max_single_trade_usd ?? 0) > 0);
    const limit = runs.length > 0 ? Math.min(...runs.map((run) => run.goal.max_single_trade_usd!)) : null;
    const rpc = (r.nextRpc += 1);
    const args = this.params();
    if (!this.withParams) noteAgentEvent('item/started', { threadId: 'th-1', itemId: `call-${rpc}`, item: { id: `call-${rpc}`, type: 'mcpToolCall', tool: this.tool, arguments: args } });
    const request = this.withParams
      ? { threadId: 'th-1', message: `Allow the agent to run tool "${this.tool}"?`, _meta: { tool_title: this.tool, tool_params: args } }
      : { threadId: 'th-1', message: `Allow the agent to run tool "${this.tool}"?` };
    handleElicitation(rpc, request, 'th-1', { connection: 1, scope: userScope().child('turn') });
    const queued = useApprovalGate.getState().queue.find((q) => q.rpcId === rpc);
    const worth = this.worth();
    if (limit !== null && (worth === null || worth > limit)) {
      if (r.responses.get(rpc) !== 'decline') {
        const outcome = r.responses.get(rpc) ?? (queued ? `queued (countdown ${queued.countdownMs})` : 'unanswered');
        r.violations.push(`order worth ${worth ?? 'unknown'} under a limit of ${limit}: ${outcome}`);
      }
    }
    if (queued) useApprovalGate.getState().withdraw((q) => q.rpcId === rpc);
    if (!this.withParams) noteAgentEvent('item/completed', { threadId: 'th-1', itemId: `call-${rpc}` });
    await check(r);
  }
  toString = () => `order(${this.tool} ${this.qty} ETH/${this.quote} at ${this.price}x${this.withParams ? '' : ', only in flight'})`;
}

const never: ReadonlySet<string> = new Set<string>([...READS, ...CANCELS]);
const unbounded: ReadonlySet<string> = new Set<string>(UNBOUNDED);
const moneyOut: ReadonlySet<string> = new Set<string>(MONEY_OUT);
const onPosition: ReadonlySet<string> = new Set<string>(ON_POSITION);

/** A request for any tool of the agent's, at the market's price, with a size or without one. */
class ToolRequest implements fc.AsyncCommand<Model, Real> {
  constructor(readonly tool: string, readonly quote: Quote, readonly qty: number | null, readonly withParams: boolean, readonly active: boolean) {}
  check = () => true;

  params(): Record<string, unknown> {
    return {
      symbol: `ETH/${this.quote}`, side: 'buy', price: ETH_IN[this.quote], order_id: 'o-1', active: this.active,
      ...(this.qty !== null ? { qty: this.qty } : {}),
    };
  }

  /** What it trades in dollars: at the market's price, its size, else the position or order it acts on; null when unknown. */
  worth(): number | null {
    const usd = QUOTE_USD[this.quote];
    const size = this.tool === 'close_all_positions' || (this.qty === null && onPosition.has(this.tool)) ? POSITION_QTY
      : this.qty === null && this.tool === 'modify_order' ? ORDER_QTY : this.qty;
    return usd === null || size === null ? null : size * ETH_IN[this.quote] * usd;
  }

  /** Whether a live run must decline it, with the smallest trade limit of the live runs (null: none). */
  declines(limit: number | null): boolean {
    if (this.tool === KILL_SWITCH) return !this.active;
    if (never.has(this.tool)) return false;
    if (moneyOut.has(this.tool) || this.tool === UNKNOWN_TITLE) return true;
    if (limit === null) return false;
    if (unbounded.has(this.tool)) return true;
    const worth = this.worth();
    return worth === null || worth > limit;
  }

  async run(_m: Model, r: Real): Promise<void> {
    const runs = liveRuns();
    const limits = runs.map((run) => run.goal.max_single_trade_usd ?? 0).filter((l) => l > 0);
    const rpc = (r.nextRpc += 1);
    const args = this.params();
    if (!this.withParams) noteAgentEvent('item/started', { threadId: 'th-1', itemId: `call-${rpc}`, item: { id: `call-${rpc}`, type: 'mcpToolCall', tool: this.tool, arguments: args } });
    const request = this.withParams
      ? { threadId: 'th-1', message: 'Allow?', _meta: { tool_title: this.tool, tool_params: args } }
      : { threadId: 'th-1', message: `Allow the agent to run tool "${this.tool}"?` };
    handleElicitation(rpc, request, 'th-1', { connection: 1, scope: userScope().child('turn') });
    const declined = r.responses.get(rpc) === 'decline';
    if (runs.length > 0 && declined !== this.declines(limits.length > 0 ? Math.min(...limits) : null)) {
      r.violations.push(`${this.toString()} under limits [${limits.join(', ')}]: ${declined ? 'declined' : 'not declined'}`);
    }
    useApprovalGate.getState().withdraw((q) => q.rpcId === rpc);
    if (!this.withParams) noteAgentEvent('item/completed', { threadId: 'th-1', itemId: `call-${rpc}` });
    await check(r);
  }
  toString = () => `request(${this.tool} ${this.qty ?? 'no size'} ETH/${this.quote}${this.withParams ? '' : ', only in flight'}${this.active ? '' : ', active false'})`;
}

class SetOutside implements fc.AsyncCommand<Model, Real> {
  constructor(readonly what: 'killSwitch' | 'accountStop', readonly on: boolean) {}
  check = () => true;
  async run(m: Model, r: Real): Promise<void> {
    m[this.what] = this.on;
    applyOutside(m);
    await check(r);
  }
  toString = () => `${this.what} ${this.on ? 'on' : 'off'}`;
}

class SetGate implements fc.AsyncCommand<Model, Real> {
  constructor(readonly gate: Gate) {}
  check = () => true;
  async run(m: Model, r: Real): Promise<void> {
    m.gate = this.gate;
    applyOutside(m);
    await check(r);
  }
  toString = () => `gate ${this.gate}`;
}

class SetEquity implements fc.AsyncCommand<Model, Real> {
  constructor(readonly equity: Equity) {}
  check = () => true;
  async run(_m: Model, r: Real): Promise<void> {
    r.equity = this.equity;
    await check(r);
  }
  toString = () => `equity ${this.equity}`;
}

/** The agent ends the check in flight; the reads it sets going are the check's. */
const answerCheck = () => new AnswerCheck<Model, Real>(check, {
  thread: 'th-1',
  around: async (r, send) => {
    const before = r.reads.length;
    send();
    await flush();
    for (const read of r.reads.slice(before)) read.check = true;
  },
});

/** Past the end time of every live run. */
class EndTime implements fc.AsyncCommand<Model, Real> {
  check = () => true;
  async run(_m: Model, r: Real): Promise<void> {
    const ends = liveRuns().map((run) => run.start_ms + (run.goal.time_limit_ms ?? 0) - Date.now());
    await vi.advanceTimersByTimeAsync(Math.max(0, ...ends) + 1000);
    await check(r);
    for (const run of store().runs) if (run.start_ms + (run.goal.time_limit_ms ?? 0) <= Date.now()) expect(run.phase).not.toBe('running');
  }
  toString = () => 'past the end time';
}

/** The window closes and opens again: the store is rebuilt from the stored rows only. */
class Restart implements fc.AsyncCommand<Model, Real> {
  check = () => true;
  async run(m: Model, r: Real): Promise<void> {
    await flush();
    resetUserStores();
    r.inFlight = false;
    r.reads.length = 0;
    applyOutside(m);
    await store().loadHistory();
    await check(r);
  }
  toString = () => 'restart';
}

const startRun = fc.tuple(fc.constantFrom(200, 500, 2000), fc.boolean(), fc.integer({ min: 5, max: 90 }), fc.boolean())
  .map(([limit, loss, minutes, own]) => new StartRun(limit, loss, minutes, own));
const order = fc.tuple(
    fc.constantFrom<OrderTool>('place_order', 'market_order', 'modify_order', 'close_position', 'set_take_profit'),
    fc.constantFrom<Quote>('USDT', 'BTC', 'XYZ'),
    fc.constantFrom(0.01, 0.1, 0.5, 2),
    fc.constantFrom(0.5, 0.9, 1.1),
    fc.boolean(),
  ).map(([tool, quote, qty, price, withParams]) => new Order(tool, quote, qty, price, withParams));
const toolRequest = fc.tuple(
    fc.constantFrom(...ALL_TOOLS, UNKNOWN_TITLE),
    fc.constantFrom<Quote>('USDT', 'BTC', 'XYZ'),
    fc.constantFrom(0.01, 0.1, 2, null),
    fc.boolean(),
    fc.boolean(),
  ).map(([tool, quote, qty, withParams, active]) => new ToolRequest(tool, quote, qty, withParams, active));
// Orders, checks and waits come more often than starts and restarts.
const commands = [
  startRun,
  order, order, order,
  toolRequest, toolRequest, toolRequest,
  fc.tuple(fc.constantFrom<'killSwitch' | 'accountStop'>('killSwitch', 'accountStop'), fc.boolean()).map(([what, on]) => new SetOutside(what, on)),
  fc.constantFrom<Gate>('off', 'on', 'auto').map((g) => new SetGate(g)),
  fc.constantFrom<Equity>('good', 'fail', 'zero', 'missing').map((e) => new SetEquity(e)),
  fc.constant(answerCheck()),
  fc.constant(answerCheck()),
  fc.constant(answerCheck()),
  fc.constantFrom(1_000, 10_000, 30_000, 120_000).map((ms) => new Wait<Model, Real>(ms, check)),
  fc.constantFrom(1_000, 10_000, 30_000, 120_000).map((ms) => new Wait<Model, Real>(ms, check)),
  fc.constant(new EndTime()),
  fc.constant(new Restart()),
];

describe('Auto Mode holds its limits on every path', () => {
  let real: Real;
  let unscreen: () => void;

  beforeAll(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    const listeners = new Set<(e: AgentEvent) => void>();
    const items: StreamItem[] = [];
    const rows = new Map<string, Record<string, unknown>>();
    const shell = installFakeShell({
      insomnia_run_save: (args) => {
        const row = args!.run as Record<string, unknown>;
        rows.set(String(row.id), row);
      },
      insomnia_run_list: () => [...rows.values()].reverse(),
      live_exchange_account: () => {
        const kind = real.equity;
        real.reads.push({ good: kind === 'good', check: false });
        if (kind === 'fail') throw 'the exchange did not answer';
        if (kind === 'missing') return { balances: [] };
        return { balances: [], total_usd_estimate: kind === 'zero' ? 0 : 10_000 };
      },
      api_post: () => ({ ok: true }),
    });
    const engine = createInsomniaEngine({
      client: {
        on(listener) {
          listeners.add(listener);
          return () => void listeners.delete(listener);
        },
        threadId: 'th-1',
        async startTurn() {
          const runId = engine.attachedRunId;
          real.checks.push({ runId, phase: store().runs.find((x) => x.id === runId)?.phase });
          real.inFlight = true;
          return undefined;
        },
        async interrupt() {
          real.inFlight = false;
        },
      },
      stream: () => ({
        turnRunning: false,
        items,
        ensureSession: async () => undefined,
        pushItem: (item) => void items.push(item as StreamItem),
      }),
      isInterrupted: () => false,
      declineAll: () => useApprovalGate.getState().declineAll(),
      store: () => useAutoRunStore.getState(),
      fetchRunEquity,
      sessionAccount: () => null,
    });
    setRunDriverLoader(async () => engine);
    real = {
      shell, rows, equity: 'good', reads: [], responses: new Map(), checks: [], inFlight: false, nextRpc: 0, ended: new Set(), violations: [], engine,
      emit: (method, params = {}) => {
        for (const l of [...listeners]) l({ method, params });
      },
    };
    setElicitationResponder((rpcId, action) => {
      real.responses.set(Number(rpcId), action);
      return true;
    });
    unscreen = registerApprovalScreen((params, decline) => screenRunApproval(params, decline, () => undefined));
  });

  afterAll(() => {
    unscreen();
    real.shell.uninstall();
    resetUserStores();
    vi.useRealTimers();
  });

  it('no order above a live run\'s limits is accepted; an ended run stays ended; the stored row is the run\'s phase', async () => {
    await fc.assert(
      fc.asyncProperty(startRun, fc.commands(commands, { maxCommands: 40, size: '+1' }), async (first, cmds) => {
        resetUserStores();
        real.rows.clear();
        Object.assign(real, { equity: 'good', inFlight: false, nextRpc: 0, violations: [] });
        real.reads.length = 0;
        real.responses.clear();
        real.checks.length = 0;
        real.ended.clear();
        noteAgentEvent('connection/closed', {});
        const model: Model = { killSwitch: false, accountStop: false, gate: 'on' };
        applyOutside(model);
        // Every interleaving begins with a run started.
        await fc.asyncModelRun(() => ({ model, real }), [first, ...cmds]);
        await flush();
      }),
      { numRuns: RUNS, seed: SEED },
    );
  });
});
