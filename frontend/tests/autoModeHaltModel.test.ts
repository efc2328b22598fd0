// Auto Mode's halts and checks as invariants over random interleavings of what the user and the
// shell do: runs started in one of several conversations (with their thread known or not yet),
// conversations switched (also while a check's conversation is being readied), a busy stream,
// halts by the user and by the kill switch, state.db writes that succeed, fail while the store is
// busy, or are lost (never answered, landed or not) before a restart, end notes that fail, and
// restarts that rebuild the store from what was stored. The run store and the engine are the real
// ones; the shell is a fake bridge and the agent a fake client.
//
// After every step:
// - a check goes out only to its run's own conversation's thread, while that conversation is open;
// - a run is shown ended only once its end is stored (its row; read back at a start, also its note);
// - a run whose end reached a store (its row or the note beside it) never runs again, also after a
//   restart; no check is sent for a run that is not running.
import fc from 'fast-check';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AgentEvent } from '../src/agent/appServerClient';
import type { StreamItem } from '../src/agent/agentStream';
import { createInsomniaEngine } from '../src/automode/engine';
import { driverSettled, fetchRunEquity, newRun, setRunDriverLoader, useAutoRunStore } from '../src/automode/runStore';
import { useTradingState } from '../src/core/tradingState';
import { resetUserStores } from '../src/core/userChange';
import { AnswerCheck, Wait } from './support/checkCommands';
import { installFakeShell, type FakeShell } from './support/fakeShell';

const RUNS = Number(process.env.FC_RUNS ?? 100);
const SEED = Number(process.env.FAST_CHECK_SEED ?? 20261218);

/** How state.db answers a write: stored; refused while busy; lost (never answered, stored or not). */
type SaveMode = 'ok' | 'busy' | 'lost' | 'landedUnanswered';
type Session = 's-1' | 's-2' | 's-3';
const SESSIONS: Session[] = ['s-1', 's-2', 's-3'];

interface Real {
  shell: FakeShell;
  /** The rows state.db holds, and the end notes beside it. */
  rows: Map<string, Record<string, unknown>>;
  notes: Map<string, Record<string, unknown>>;
  saveMode: SaveMode;
  notesFail: boolean;
  /** Conversations: the open one, each one's thread (none until readied), and the agent's current thread. */
  current: Session;
  threads: Partial<Record<Session, string>>;
  clientThread: string | null;
  /** The next readying of the open conversation sees the user switch to this one meanwhile. */
  switchWhileReadying: Session | null;
  turnRunning: boolean;
  inFlight: boolean;
  nextThread: number;
  /** Runs whose end reached a store. */
  endStored: Set<string>;
  violations: string[];
  engine: ReturnType<typeof createInsomniaEngine>;
  emit(method: string, params?: Record<string, unknown>): void;
}

const flush = async () => {
  for (let i = 0; i < 3; i += 1) {
    await vi.advanceTimersByTimeAsync(0);
    await driverSettled();
  }
};

const store = () => useAutoRunStore.getState();
const runOf = (id: string | null) => store().runs.find((r) => r.id === id);

/** The thread of a run's own conversation: its own, else its conversation's. */
function ownThread(r: Real, id: string | null): string | null {
  const run = runOf(id);
  if (!run) return null;
  return run.threadId || (run.origin_session_id ? r.threads[run.origin_session_id as Session] ?? null : null);
}

function openConversation(r: Real, session: Session): void {
  r.current = session;
  r.clientThread = r.threads[session] ?? null;
}

async function check(r: Real): Promise<void> {
  await flush();
  for (const [id, row] of r.rows) if (row.phase !== 'running') r.endStored.add(id);
  for (const id of r.notes.keys()) r.endStored.add(id);
  for (const run of store().runs) {
    // Stored: its row, or (for a run read back at a start) the note of its end beside state.db.
    if (run.phase !== 'running' && !run.endUnsaved && r.rows.get(run.id)?.phase !== run.phase && r.notes.get(run.id)?.phase !== run.phase) {
      r.violations.push(`run ${run.id} is shown ${run.phase} but its stored row says ${String(r.rows.get(run.id)?.phase)}`);
    }
    if (run.phase === 'running' && r.endStored.has(run.id)) r.violations.push(`run ${run.id} runs again after its end was stored`);
  }
  expect(r.violations).toEqual([]);
}

class StartRun implements fc.AsyncCommand<object, Real> {
  constructor(readonly session: Session, readonly threadKnown: boolean) {}
  check = () => true;
  async run(_m: object, r: Real): Promise<void> {
    openConversation(r, this.session);
    // The agent may have dropped its current thread (the account changed): the run's is not known.
    if (!this.threadKnown) r.clientThread = null;
    store().register(newRun({
      goal: { exchange: 'binance', time_limit_ms: 3_600_000 }, start_equity_usd: 10_000, cash_mode: 'test', account_id: null, origin_session_id: this.session,
    }));
    await check(r);
  }
  toString = () => `start in ${this.session}${this.threadKnown ? '' : ' (thread unknown)'}`;
}

class Open implements fc.AsyncCommand<object, Real> {
  constructor(readonly session: Session, readonly whileReadying: boolean) {}
  check = () => true;
  async run(_m: object, r: Real): Promise<void> {
    if (this.whileReadying) r.switchWhileReadying = this.session;
    else openConversation(r, this.session);
    await check(r);
  }
  toString = () => `open ${this.session}${this.whileReadying ? ' while the next check is readied' : ''}`;
}

class Busy implements fc.AsyncCommand<object, Real> {
  constructor(readonly on: boolean) {}
  check = () => true;
  async run(_m: object, r: Real): Promise<void> {
    r.turnRunning = this.on;
    await check(r);
  }
  toString = () => `a turn ${this.on ? 'runs' : 'ends'}`;
}

class Halt implements fc.AsyncCommand<object, Real> {
  constructor(readonly by: 'user' | 'killSwitch') {}
  check = () => true;
  async run(_m: object, r: Real): Promise<void> {
    if (this.by === 'killSwitch') {
      useTradingState.setState({ killSwitchOn: true });
      await flush();
      useTradingState.setState({ killSwitchOn: false });
    } else {
      for (const run of store().runs) if (run.phase === 'running') store().halt(run.id, 'user halted from chat banner');
    }
    await check(r);
  }
  toString = () => `halt by ${this.by}`;
}

class Shell implements fc.AsyncCommand<object, Real> {
  constructor(readonly saveMode: SaveMode, readonly notesFail: boolean) {}
  check = () => true;
  async run(_m: object, r: Real): Promise<void> {
    r.saveMode = this.saveMode;
    r.notesFail = this.notesFail;
    await check(r);
  }
  toString = () => `state.db ${this.saveMode}${this.notesFail ? ', notes fail' : ''}`;
}

/** The program ends (writes in flight are lost) and starts again on what was stored. */
class Restart implements fc.AsyncCommand<object, Real> {
  check = () => true;
  async run(_m: object, r: Real): Promise<void> {
    await flush();
    resetUserStores();
    r.inFlight = false;
    r.turnRunning = false;
    r.switchWhileReadying = null;
    await store().loadHistory();
    await check(r);
  }
  toString = () => 'restart';
}

const commands = [
  fc.tuple(fc.constantFrom(...SESSIONS), fc.boolean()).map(([s, known]) => new StartRun(s, known)),
  fc.tuple(fc.constantFrom(...SESSIONS), fc.boolean()).map(([s, readying]) => new Open(s, readying)),
  fc.tuple(fc.constantFrom(...SESSIONS), fc.boolean()).map(([s, readying]) => new Open(s, readying)),
  fc.boolean().map((on) => new Busy(on)),
  fc.constantFrom<'user' | 'killSwitch'>('user', 'killSwitch').map((by) => new Halt(by)),
  fc.tuple(fc.constantFrom<SaveMode>('ok', 'ok', 'busy', 'lost', 'landedUnanswered'), fc.boolean()).map(([mode, fail]) => new Shell(mode, fail)),
  fc.constant(new AnswerCheck<object, Real>(check)),
  fc.constant(new AnswerCheck<object, Real>(check)),
  fc.constantFrom(1_500, 10_000, 30_000, 120_000).map((ms) => new Wait<object, Real>(ms, check)),
  fc.constant(new Restart()),
];

describe('Auto Mode halts stay halted and checks stay in their conversation', () => {
  let real: Real;

  beforeAll(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    const listeners = new Set<(e: AgentEvent) => void>();
    const items: StreamItem[] = [];
    const never = new Promise<never>(() => undefined);
    const shell = installFakeShell({
      insomnia_run_save: (args) => {
        const row = args!.run as Record<string, unknown>;
        switch (real.saveMode) {
          case 'busy': throw 'insomnia_run_save: database is locked';
          case 'lost': return never;
          case 'landedUnanswered':
            real.rows.set(String(row.id), row);
            return never;
          default: real.rows.set(String(row.id), row);
        }
      },
      insomnia_run_list: () => [...real.rows.values()].reverse(),
      insomnia_end_note: (args) => {
        if (real.notesFail) throw 'insomnia_end_note: No space left on device';
        const row = args!.run as Record<string, unknown>;
        real.notes.set(String(row.id), row);
      },
      insomnia_end_list: () => [...real.notes.values()],
      insomnia_end_forget: (args) => void real.notes.delete(String(args!.runId)),
      live_exchange_account: () => ({ balances: [], total_usd_estimate: 10_000 }),
      api_post: () => ({ ok: true }),
    });
    const engine = createInsomniaEngine({
      client: {
        on(listener) {
          listeners.add(listener);
          return () => void listeners.delete(listener);
        },
        get threadId() {
          return real.clientThread;
        },
        async startTurn(_text, _images, thread) {
          const runId = engine.attachedRunId;
          const own = ownThread(real, runId);
          if (runOf(runId)?.phase !== 'running') real.violations.push(`a check was sent for run ${runId} while it was ${runOf(runId)?.phase}`);
          if (!thread || thread !== own) real.violations.push(`a check of run ${runId} went to thread ${thread}, its own is ${own}`);
          if (real.clientThread !== thread) real.violations.push(`a check went to ${thread} while ${real.current} (${real.clientThread}) was open`);
          real.inFlight = true;
          return undefined;
        },
        async interrupt() {
          real.inFlight = false;
        },
      },
      stream: () => ({
        get turnRunning() {
          return real.turnRunning;
        },
        items,
        async ensureSession() {
          if (real.switchWhileReadying) {
            openConversation(real, real.switchWhileReadying);
            real.switchWhileReadying = null;
          }
          // Readying the open conversation gives it a thread when it has none.
          if (!real.clientThread) {
            real.clientThread = real.threads[real.current] ?? `th-new-${(real.nextThread += 1)}`;
            real.threads[real.current] = real.clientThread;
          }
        },
        pushItem: (item) => {
          if (item.id.startsWith('ins-check-')) {
            const own = ownThread(real, engine.attachedRunId);
            if (real.clientThread !== own) real.violations.push(`check item ${item.id} shown in ${real.current} (${real.clientThread}), the run's thread is ${own}`);
          }
          items.push(item as StreamItem);
        },
      }),
      isInterrupted: () => false,
      declineAll: () => undefined,
      store: () => useAutoRunStore.getState(),
      fetchRunEquity,
      sessionAccount: () => null,
      sessionThread: (sessionId) => real.threads[sessionId as Session] ?? null,
      currentSession: () => real.current,
    });
    setRunDriverLoader(async () => engine);
    real = {
      shell, rows: new Map(), notes: new Map(), saveMode: 'ok', notesFail: false, current: 's-1', threads: {}, clientThread: null,
      switchWhileReadying: null, turnRunning: false, inFlight: false, nextThread: 0, endStored: new Set(), violations: [], engine,
      emit: (method, params = {}) => {
        for (const l of [...listeners]) l({ method, params });
      },
    };
  });

  afterAll(() => {
    real.shell.uninstall();
    resetUserStores();
    vi.useRealTimers();
  });

  it('a check goes only to its run\'s conversation; a run is shown ended once stored, and an end stored anywhere holds through restarts', async () => {
    await fc.assert(
      fc.asyncProperty(fc.commands(commands, { maxCommands: 40, size: '+1' }), async (cmds) => {
        resetUserStores();
        useTradingState.setState({ activeExchange: 'binance', paperMode: true, activeExchangeAccountId: '', killSwitchOn: false, stoppedExchanges: {} });
        real.rows.clear();
        real.notes.clear();
        real.endStored.clear();
        Object.assign(real, {
          saveMode: 'ok', notesFail: false, current: 's-1', threads: { 's-1': 'th-1', 's-2': 'th-2' }, clientThread: 'th-1',
          switchWhileReadying: null, turnRunning: false, inFlight: false, nextThread: 0, violations: [],
        });
        await fc.asyncModelRun(() => ({ model: {}, real }), cmds);
        await flush();
      }),
      { numRuns: RUNS, seed: SEED },
    );
  });
});
