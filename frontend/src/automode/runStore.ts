// Every Auto Mode run this window knows: those started here and those reloaded from the history
// table at start. The engine that drives a run is loaded on demand.
import { z } from '../core/zod';
import { create } from 'zustand';
import { appServerClient } from '../agent/appServerClient';
import { useSessions } from '../agent/sessions';
import { getLiveExchangeAccount } from '../core/bridge/account';
import { forgetInsomniaEnd, getInsomniaStatus, getLocalInsomniaTicks, listInsomniaEnds, listInsomniaRuns, noteInsomniaEnd, saveInsomniaRun } from '../core/bridge/insomnia';
import type { InsomniaRunRow } from '../core/bridge/types';
import { translate } from '../core/i18n/store';
import { registerLiveTarget } from '../core/live/targets';
import { optionalNumber, optionalText, readList, readRecord } from '../core/schema';
import { playSound } from '../core/sounds/player';
import { findStoppedExchangeEntry, useTradingState, type TradingState } from '../core/tradingState';
import { registerUserReset, sameUser, userTag } from '../core/userChange';
import { startCloudReport } from './cloudReport';
import { endReasonText, LIMITS_LOST_REASON, parseGoalText, readStoredGoal, storedGoalText, UNCONFIRMED_REASON } from './format';
import { MAX_RUN_MS, type AutoRun, type RunEvent } from './types';

export { endReasonText, formatDuration, formatElapsed, formatRunMoney, parseDuration, parseDurationLoose, parseGoalText, runCurrency } from './format';
export type { AutoGoal, AutoRun, RunEvent } from './types';

export const MAX_EVENTS = 300;
export const RUNNER_POLL_MS = 5000;
/** The first wait before a failed save is tried again; each next waits twice as long, up to the last. */
export const SAVE_RETRY_MS = 1000;
export const SAVE_RETRY_MAX_MS = 15_000;

/** The part of the engine the store drives. */
export interface RunDriver {
  start(run: AutoRun): void;
  stop(runId: string): void;
  notifyChipIn?(): void;
  reset?(): void;
}

let driverLoader: () => Promise<RunDriver> = () => import('./engine').then((m) => m.insomniaEngine);
let driver: RunDriver | null = null;
/** Engine calls in the order the store made them, each after the store change that caused it. */
let driverQueue: Promise<void> = Promise.resolve();

function withDriver(call: (d: RunDriver) => void): void {
  // The engine may still be loading when the user changes: a call made for the previous user's run
  // is then not made at all (the engine would drive their run for the next user).
  const tag = userTag();
  driverQueue = driverQueue
    .then(async () => {
      driver ??= await driverLoader();
      if (!sameUser(tag)) return;
      call(driver);
    })
    .catch((err: unknown) => console.warn('[insomnia] engine call failed:', err));
}

/** For tests: the engine the store drives, and a promise of every engine call made so far. */
export function setRunDriverLoader(load: () => Promise<RunDriver>): void {
  driverLoader = load;
  driver = null;
}
export function driverSettled(): Promise<void> {
  return driverQueue;
}
/** For tests: how many rows, writers and ends are still on their way. */
export function savesPending(): number {
  return wanted.size + writers.size + endings.size;
}
/** For tests: once every row asked to be stored so far is stored (or given up with its user). */
export async function savesSettled(): Promise<void> {
  while (writers.size > 0 || endings.size > 0) await Promise.all([...writers.values()].map((w) => w.done).concat([...endings]));
}

/** The user sent a message into the running conversation; at once, so the check it stops is not completed. */
export function notifyEngineOfChipIn(): void {
  driver?.notifyChipIn?.();
}

/** Whether the engine is in a check of a run, for the chat's activity line. */
export const useAutoEngineStatus = create<{ runId: string | null; inCheck: boolean }>()(() => ({ runId: null, inCheck: false }));

export interface AutoRunState {
  runs: AutoRun[];
  events: Record<string, RunEvent[]>;
  tickRunning: Record<string, boolean>;
  register(run: AutoRun): void;
  engineUpdate(id: string, equity: number, iterations: number, summary: string | null): void;
  engineSetEquity(id: string, equity: number): void;
  engineComplete(id: string, reason: string, equity: number): void;
  /** The engine ended the run itself (a run limit): halted, without stopping the engine again. */
  engineHalt(id: string, reason: string, equity: number): void;
  /** The engine learned the thread of the run's conversation: its checks go there from now on. */
  engineBindThread(id: string, threadId: string): void;
  pushEvent(id: string, event: Omit<RunEvent, 'id' | 'ts' | 'iteration'>): void;
  halt(id: string, reason: string): void;
  dismissBanner(id: string): void;
  loadHistory(): Promise<void>;
  startPolling(id: string): void;
  stopPolling(id: string): void;
}

interface PollRecord {
  interval: ReturnType<typeof setInterval> | null;
  lastTickN: number;
  eventIdCounter: number;
}
const polls = new Map<string, PollRecord>();
function pollRecord(id: string): PollRecord {
  let p = polls.get(id);
  if (!p) polls.set(id, (p = { interval: null, lastTickN: 0, eventIdCounter: 1 }));
  return p;
}

/** The history row a run is saved as, its goals, limits and account in the goal text. */
export function toRunRow(run: AutoRun): InsomniaRunRow {
  return {
    id: run.id,
    started_at_ms: run.start_ms,
    ended_at_ms: run.end_ms,
    phase: run.phase,
    goal_description: storedGoalText(run),
    start_equity_usd: run.start_equity_usd,
    end_equity_usd: run.phase === 'running' ? null : run.current_equity_usd,
    iterations: run.iterations,
    stop_reason: run.end_reason,
    cash_mode: run.cash_mode,
    exchange: run.goal.exchange || null,
    origin_session_id: run.origin_session_id,
    thread_id: run.threadId ?? null,
    run_summary: run.summary_text ?? null,
    runner: run.runner || 'local',
  };
}

/** The row each run still waits to have stored, and the loop that stores it. */
const runRowWrites = {
  wanted: new Map<string, InsomniaRunRow>(),
  writers: new Map<string, { done: Promise<boolean> }>(),
  /** Ends on their way to being stored. */
  endings: new Set<Promise<boolean>>(),
};
const { wanted, writers, endings } = runRowWrites;

/**
 * Stores the run's row. A write that fails (state.db held by another process past the shell's busy
 * wait) is tried again, always with the run's newest row, so a late write never puts back an older
 * phase. Resolves true once the row of this call, or a later one, is stored; false when the user
 * changed first (the next user's state.db must not get it).
 */
function save(run: AutoRun | undefined): Promise<boolean> {
  if (!run) return Promise.resolve(false);
  wanted.set(run.id, toRunRow(run));
  let writer = writers.get(run.id);
  if (!writer) {
    const own = { done: Promise.resolve(false) };
    writers.set(run.id, own);
    own.done = writeRows(run.id, userTag(), own);
    writer = own;
  }
  return writer.done;
}

async function writeRows(id: string, tag: number, self: { done: Promise<boolean> }): Promise<boolean> {
  let wait = SAVE_RETRY_MS;
  for (;;) {
    const row = wanted.get(id);
    if (!row || !sameUser(tag)) {
      if (writers.get(id) === self) writers.delete(id);
      return sameUser(tag);
    }
    try {
      await saveInsomniaRun(row);
      if (wanted.get(id) === row) wanted.delete(id);
      wait = SAVE_RETRY_MS;
    } catch (err) {
      console.warn('[insomnia] save failed, trying again:', err);
      await new Promise((resolve) => setTimeout(resolve, wait));
      wait = Math.min(wait * 2, SAVE_RETRY_MAX_MS);
    }
  }
}

/** A note of the run's end beside state.db, tried again like the row until it is made. */
async function noteEnd(row: InsomniaRunRow, tag: number): Promise<void> {
  let wait = SAVE_RETRY_MS;
  while (sameUser(tag)) {
    try {
      await noteInsomniaEnd(row);
      return;
    } catch (err) {
      console.warn('[insomnia] end note failed, trying again:', err);
      await new Promise((resolve) => setTimeout(resolve, wait));
      wait = Math.min(wait * 2, SAVE_RETRY_MAX_MS);
    }
  }
}

/**
 * Stores an ended run: first noted beside state.db (a restart then finds the end even if state.db
 * stays held up), then its row; once the row is stored the note is dropped. Resolves true once the row is stored.
 */
function saveEnd(run: AutoRun, onStored?: () => void): Promise<boolean> {
  const tag = userTag();
  const noted = noteEnd(toRunRow(run), tag);
  const ending: Promise<boolean> = save(run).then(async (stored) => {
    if (stored) {
      onStored?.();
      await noted;
      if (sameUser(tag)) await forgetInsomniaEnd(run.id).catch((err: unknown) => console.warn('[insomnia] end note kept:', err));
    }
    return stored;
  }).finally(() => endings.delete(ending));
  endings.add(ending);
  return ending;
}


/** A run starting now, in this window. */
export function newRun(fields: Pick<AutoRun, 'goal' | 'start_equity_usd' | 'cash_mode' | 'account_id' | 'origin_session_id'> & Partial<AutoRun>): AutoRun {
  return {
    id: crypto.randomUUID(),
    current_equity_usd: fields.start_equity_usd,
    start_ms: Date.now(),
    end_ms: null,
    phase: 'running',
    iterations: 0,
    last_narration: null,
    end_reason: null,
    runner: 'local',
    ...fields,
  };
}

export function activeAutoRuns(runs: readonly AutoRun[]): AutoRun[] {
  return runs.filter((r) => r.phase === 'running' && !r.fromHistory);
}


type RunAccountRef = Pick<AutoRun, 'account_id'> & Partial<Pick<AutoRun, 'origin_session_id' | 'threadId'>>;

/**
 * The account the run trades on: its own, else the one of the conversation its checks go to (the
 * scope its turns carry). Null: the exchange's default account.
 */
export function runAccountId(run: RunAccountRef): string | null {
  if (run.account_id) return run.account_id;
  const sessions = useSessions.getState().sessions;
  const own = sessions.find((s) => !!run.origin_session_id && s.id === run.origin_session_id)
    ?? (run.threadId ? sessions.find((s) => s.threadId === run.threadId) : undefined);
  return own?.accountId || null;
}

/**
 * The run's live equity from the account it trades on; `fallback` when it cannot be read. An
 * answer without a total above 0 is no read: the account reader writes 0 for a missing total.
 */
export async function fetchRunEquity(run: Pick<AutoRun, 'goal' | 'cash_mode'> & RunAccountRef, fallback = 0): Promise<number> {
  const exchange = run.goal.exchange || useTradingState.getState().activeExchange;
  if (!exchange) return fallback;
  try {
    const account = await getLiveExchangeAccount(exchange, run.cash_mode === 'test', runAccountId(run) || undefined);
    const total = account?.total_usd_estimate;
    return typeof total === 'number' && Number.isFinite(total) && total > 0 ? total : fallback;
  } catch {
    return fallback;
  }
}

/** The active account's equity, for the composer's goal form. */
export async function fetchActiveEquity(fallback = 0): Promise<number> {
  const { activeExchange, paperMode } = useTradingState.getState();
  if (!activeExchange) return fallback;
  try {
    const account = await getLiveExchangeAccount(activeExchange, paperMode);
    const total = account?.total_usd_estimate;
    return typeof total === 'number' && Number.isFinite(total) ? total : fallback;
  } catch {
    return fallback;
  }
}

function withEquity(run: AutoRun, equity: number): AutoRun {
  const next = { ...run, current_equity_usd: equity };
  if (!(run.start_equity_usd > 0) && equity > 0) next.start_equity_usd = equity;
  return next;
}

const rowSchema = z.object({
  id: z.string().min(1),
  started_at_ms: z.number(),
  ended_at_ms: optionalNumber.nullable().catch(null),
  phase: z.string(),
  goal_description: optionalText.nullable().catch(null),
  start_equity_usd: optionalNumber.nullable().catch(null),
  end_equity_usd: optionalNumber.nullable().catch(null),
  iterations: optionalNumber.nullable().catch(null),
  stop_reason: optionalText.nullable().catch(null),
  cash_mode: optionalText.nullable().catch(null),
  exchange: optionalText.nullable().catch(null),
  origin_session_id: optionalText.nullable().catch(null),
  thread_id: optionalText.nullable().catch(null),
  run_summary: optionalText.nullable().catch(null),
  runner: optionalText.nullable().catch(null),
});

const tickSchema = z.object({
  tickN: z.number(),
  toolCalls: z.array(z.unknown()).catch([]).transform((a) => a.filter((v): v is string => typeof v === 'string')),
  narration: optionalText,
  equityUsd: optionalNumber,
});

const statusSchema = z.object({
  tick_count: z.number().catch(0),
  start_equity_usd: optionalNumber,
  last_equity_usd: optionalNumber,
  tick_running: z.boolean().catch(false),
  stopped: z.boolean().catch(false),
  stop_reason: optionalText.nullable().catch(null),
});

export const useAutoRunStore = create<AutoRunState>()((set, get) => {
  const patchRun = (id: string, change: (run: AutoRun) => AutoRun): AutoRun | undefined => {
    let changed: AutoRun | undefined;
    set({ runs: get().runs.map((r) => (r.id === id ? (changed = change(r)) : r)) });
    return changed;
  };
  const find = (id: string) => get().runs.find((r) => r.id === id);

  const appendEvent = (id: string, kind: RunEvent['kind'], text: string, meta?: string, cap = true) => {
    const run = find(id);
    // A late event of a run let go of (the user changed) is not the next user's.
    if (!run) return;
    const p = pollRecord(id);
    const event: RunEvent = { id: p.eventIdCounter++, ts: Date.now(), iteration: run.iterations, kind, text };
    if (meta !== undefined) event.meta = meta;
    const list = [...(get().events[id] ?? []), event];
    set({ events: { ...get().events, [id]: cap && list.length > MAX_EVENTS ? list.slice(list.length - MAX_EVENTS) : list } });
  };

  /** The run's end is stored: only now is it shown and heard as ended. */
  const endStored = (id: string) => {
    const run = find(id);
    if (!run?.endUnsaved) return;
    patchRun(id, ({ endUnsaved: _, ...r }) => r);
    playSound('autoStop');
    const reason = run.end_reason;
    const text = run.phase === 'complete'
      ? translate('auto.complete_reason', 'Auto Mode complete: {reason}', { reason: endReasonText(reason) })
      : translate('auto.halted_reason', 'Auto Mode halted: {reason}', { reason: endReasonText(reason) });
    appendEvent(id, 'system', text, undefined, false);
    if (!polls.get(id)?.interval) polls.delete(id);
  };

  /**
   * Ends a run at once for everything that drives it (it is no longer "running"), and shows it ended
   * only once its row is stored: until then it is ending, and a restart before that finds the note of
   * its end.
   */
  const storeEnd = (ended: AutoRun | undefined) => {
    if (!ended) return;
    void saveEnd(ended, () => endStored(ended.id));
  };

  // One end per run: a late stop must not overwrite the end already stored.
  const end = (id: string, phase: 'complete' | 'halted', reason: string, equity: number | null) => {
    const run = find(id);
    if (!run || run.phase !== 'running') return false;
    const ended = patchRun(id, (r) => ({ ...(equity === null ? r : withEquity(r, equity)), phase, end_ms: Date.now(), end_reason: reason, endUnsaved: true }));
    set({ tickRunning: { ...get().tickRunning, [id]: false } });
    storeEnd(ended);
    return true;
  };

  /** A run read back and halted at the start: ending until its halted row is stored, without a sound or an event. */
  const haltedAtLoad = (run: AutoRun) => {
    run.endUnsaved = true;
    void saveEnd(run, () => {
      if (find(run.id)?.endUnsaved) patchRun(run.id, ({ endUnsaved: _, ...r }) => r);
    });
  };

  const applyEquity = (id: string, change: (run: AutoRun) => AutoRun) => {
    const before = find(id);
    if (!before) return;
    const after = patchRun(id, change);
    if (!(before.start_equity_usd > 0) && after && after.start_equity_usd > 0) void save(after);
  };

  return {
    runs: [],
    events: {},
    tickRunning: {},

    register(given) {
      const run: AutoRun = { ...given, goal: { ...given.goal } };
      const limit = run.goal.time_limit_ms;
      if (!limit || !(limit > 0) || limit > MAX_RUN_MS) run.goal.time_limit_ms = MAX_RUN_MS;
      if (!run.threadId) {
        // The thread of the run's own conversation; the client's only while that conversation is the
        // one open (another conversation's thread would take the run's checks).
        const sessions = useSessions.getState();
        const own = run.origin_session_id ? sessions.sessions.find((s) => s.id === run.origin_session_id)?.threadId : null;
        const open = !run.origin_session_id || sessions.currentId === run.origin_session_id;
        run.threadId = own || (open ? appServerClient.threadId : null) || null;
      }
      if (!run.threadId && !run.origin_session_id) {
        console.warn(`[insomnia] run ${run.id} registered with no threadId and no origin_session_id — summary card linkage may be unreliable`);
      }
      // The engine drives one run: a run it leaves would stay "running" with nothing behind it.
      for (const other of activeAutoRuns(get().runs)) {
        if (other.id !== run.id && other.runner !== 'server') get().halt(other.id, 'replaced by a newer run');
      }
      const p = pollRecord(run.id);
      p.lastTickN = 0;
      p.eventIdCounter = 1;
      set({
        events: { ...get().events, [run.id]: [] },
        tickRunning: { ...get().tickRunning, [run.id]: false },
        runs: [...get().runs.filter((r) => r.id !== run.id), run],
      });
      playSound('autoStart');
      // The kill switch may have halted the run the moment it was set (and saved it halted): the row
      // written is the run as it stands, and a halted run is never driven.
      const current = find(run.id);
      void save(current);
      if (run.origin_session_id) useSessions.getState().markSessionHasInsomnia(run.origin_session_id);
      if (current?.phase === 'running') withDriver((d) => d.start(current));
    },

    engineSetEquity(id, equity) {
      applyEquity(id, (r) => withEquity(r, equity));
    },

    engineUpdate(id, equity, iterations, summary) {
      applyEquity(id, (r) => ({ ...withEquity(r, equity), iterations, ...(summary ? { summary_text: summary } : {}) }));
    },

    engineComplete(id, reason, equity) {
      end(id, 'complete', reason, equity);
    },

    engineHalt(id, reason, equity) {
      if (end(id, 'halted', reason, equity)) get().stopPolling(id);
    },

    engineBindThread(id, threadId) {
      const run = find(id);
      if (!run || run.threadId || run.phase !== 'running') return;
      void save(patchRun(id, (r) => ({ ...r, threadId })));
    },

    pushEvent(id, event) {
      appendEvent(id, event.kind, event.text, event.meta);
    },

    halt(id, reason) {
      if (!find(id) || find(id)?.phase !== 'running') return;
      withDriver((d) => d.stop(id));
      end(id, 'halted', reason, null);
      get().stopPolling(id);
    },

    dismissBanner(id) {
      patchRun(id, (r) => ({ ...r, bannerDismissed: true }));
    },

    async loadHistory() {
      const tag = userTag();
      let raw: unknown = [];
      try {
        raw = await listInsomniaRuns(200);
      } catch (err) {
        console.warn('[insomnia] history failed:', err);
      }
      // The ends noted beside state.db: a run whose end never reached its row. Unreadable, no
      // "running" row can be trusted to be the run's last word.
      let notes: unknown[] | null = null;
      try {
        notes = await listInsomniaEnds();
      } catch (err) {
        console.warn('[insomnia] end notes unreadable:', err);
      }
      // Rows read for a user who has since signed out are not the next user's.
      if (!sameUser(tag)) return;
      const noted = new Map(readList(notes ?? [], rowSchema, 'insomnia run ends', 200).filter((n) => n.phase !== 'running').map((n) => [n.id, n]));
      const listed = readList(raw, rowSchema, 'insomnia runs', 200);
      const rows = listed.map((row) => {
        const end = noted.get(row.id);
        return end && row.phase === 'running' ? { ...row, ...end, goal_description: row.goal_description ?? end.goal_description } : row;
      });
      // A run whose row was never stored at all, but whose end was.
      const rowIds = new Set(listed.map((row) => row.id));
      for (const end of noted.values()) if (!rowIds.has(end.id)) rows.push(end);
      const endsToStore = new Set([...noted.keys()]);
      const now = Date.now();
      const loaded: AutoRun[] = [];
      let resumeId: string | null = null;
      let resumeStart = -Infinity;
      const toResume: AutoRun[] = [];
      for (const row of rows) {
        const stored = readStoredGoal(row.goal_description);
        const goal = stored?.goal ?? parseGoalText(row.goal_description ?? '');
        if (row.exchange && !goal.exchange) goal.exchange = row.exchange;
        const limit = Math.min(goal.time_limit_ms ?? MAX_RUN_MS, MAX_RUN_MS);
        const expired = now - row.started_at_ms >= limit;
        const startEquity = row.start_equity_usd ?? 0;
        const run: AutoRun = {
          id: row.id,
          goal,
          start_equity_usd: startEquity,
          start_ms: row.started_at_ms,
          end_ms: row.ended_at_ms ?? null,
          phase: row.phase === 'running' || row.phase === 'complete' ? row.phase : 'halted',
          iterations: row.iterations ?? 0,
          current_equity_usd: row.end_equity_usd ?? startEquity ?? 0,
          last_narration: null,
          end_reason: row.stop_reason ?? null,
          cash_mode: row.cash_mode === 'live' ? 'live' : 'test',
          account_id: stored?.account_id ?? null,
          origin_session_id: row.origin_session_id ?? null,
          threadId: row.thread_id ?? null,
          summary_text: row.run_summary ?? null,
          runner: 'local',
          fromHistory: true,
        };
        if (endsToStore.has(run.id)) {
          // Its end was noted and not yet stored: stored now, the note dropped after.
          void saveEnd(run);
        } else if (run.phase === 'running') {
          if (expired) {
            Object.assign(run, { phase: 'halted', end_ms: row.ended_at_ms ?? now, end_reason: row.stop_reason ?? 'time limit reached' });
            haltedAtLoad(run);
          } else if (!stored) {
            // Driven without the limits the user agreed to, it could trade past them.
            Object.assign(run, { phase: 'halted', end_ms: now, end_reason: LIMITS_LOST_REASON });
            haltedAtLoad(run);
          } else if (notes === null) {
            // Whether it was halted meanwhile cannot be known: it does not run again.
            Object.assign(run, { phase: 'halted', end_ms: now, end_reason: UNCONFIRMED_REASON });
            haltedAtLoad(run);
          } else {
            toResume.push(run);
            if (run.start_ms > resumeStart) {
              resumeStart = run.start_ms;
              resumeId = run.id;
            }
          }
        }
        loaded.push(run);
      }
      // Only one run can be driven: the newest goes on, the others are ended for good. A run the user
      // started while the history was read is newer than any of them.
      const startedMeanwhile = activeAutoRuns(get().runs).some((r) => r.runner !== 'server');
      for (const run of toResume) {
        if (run.id === resumeId && !startedMeanwhile) {
          run.fromHistory = false;
        } else {
          Object.assign(run, { phase: 'halted', end_ms: now, end_reason: run.id === resumeId ? 'replaced by a newer run' : 'app restarted' });
          haltedAtLoad(run);
        }
      }
      if (startedMeanwhile) resumeId = null;
      const held = new Set(get().runs.map((r) => r.id));
      const fresh = loaded.filter((r) => !held.has(r.id));
      if (fresh.length === 0) return;
      set({ runs: [...get().runs, ...fresh] });
      for (const run of fresh) if (run.origin_session_id) useSessions.getState().markSessionHasInsomnia(run.origin_session_id);
      const resumed = fresh.find((r) => r.id === resumeId);
      if (resumed) withDriver((d) => d.start(resumed));
    },

    startPolling(id) {
      const p = pollRecord(id);
      if (p.interval) return;
      let busy = false;
      const stop = () => get().stopPolling(id);
      p.interval = setInterval(() => {
        if (busy) return;
        busy = true;
        void pollRunner(id, p, stop).finally(() => {
          busy = false;
        });
      }, RUNNER_POLL_MS);
    },

    stopPolling(id) {
      const p = polls.get(id);
      if (p?.interval) clearInterval(p.interval);
      if (p) p.interval = null;
      const run = get().runs.find((r) => r.id === id);
      // An end still to be stored keeps the run's event count for its end event.
      if (!run || (run.phase !== 'running' && !run.endUnsaved)) polls.delete(id);
    },
  };

  async function pollRunner(id: string, p: PollRecord, stop: () => void): Promise<void> {
    if (find(id)?.phase !== 'running') return stop();
    // What the runner answers for a user who has left since is not the next user's.
    const tag = userTag();
    const answer = await getLocalInsomniaTicks(id, p.lastTickN);
    if (!sameUser(tag)) return;
    const ticks = readList(answer, tickSchema, 'insomnia ticks');
    for (const tick of ticks) {
      if (tick.tickN <= p.lastTickN) continue;
      p.lastTickN = tick.tickN;
      const meta = translate('auto.check_meta', 'check {n}', { n: tick.tickN });
      for (const text of tick.toolCalls) appendEvent(id, 'tool_call', text, meta);
      const narration = tick.narration?.trim();
      if (narration) appendEvent(id, 'agent', narration, meta);
      if (tick.equityUsd !== undefined) patchRun(id, (r) => ({ ...r, current_equity_usd: tick.equityUsd!, iterations: tick.tickN }));
    }
    const run = find(id);
    if (run?.phase !== 'running') return stop();
    let status: z.infer<typeof statusSchema> | null = null;
    try {
      status = readRecord(await getInsomniaStatus(id), statusSchema, 'insomnia status');
    } catch {
      return;
    }
    if (!status || !sameUser(tag)) return;
    const equity = status.last_equity_usd ?? run.current_equity_usd;
    const startEquity = status.start_equity_usd ?? run.start_equity_usd;
    if (status.stopped) {
      stop();
      const reason = status.stop_reason || 'run ended';
      if (find(id)?.phase !== 'running') return;
      const ended = patchRun(id, (r) => ({
        ...r, phase: 'complete', end_ms: Date.now(), end_reason: reason, iterations: status.tick_count,
        current_equity_usd: equity, start_equity_usd: startEquity,
      }));
      appendEvent(id, 'system', translate('auto.complete_reason', 'Auto Mode complete: {reason}', { reason: endReasonText(reason) }), undefined, false);
      set({ tickRunning: { ...get().tickRunning, [id]: false } });
      void save(ended);
      stop();
    } else {
      set({ tickRunning: { ...get().tickRunning, [id]: status.tick_running } });
      patchRun(id, (r) => ({ ...r, iterations: status.tick_count, current_equity_usd: equity, start_equity_usd: startEquity }));
    }
  }
});

// Rows still waiting to be stored were the previous user's: their writers stop at their next turn.
registerUserReset('runRowWrites', () => {
  runRowWrites.wanted.clear();
  runRowWrites.writers.clear();
  runRowWrites.endings.clear();
});

registerUserReset('useAutoRunStore', () => {
  // The engine lets go of the previous user's run before the store forgets it.
  driver?.reset?.();
  for (const p of polls.values()) if (p.interval) clearInterval(p.interval);
  polls.clear();
  useAutoRunStore.setState(useAutoRunStore.getInitialState(), true);
  useAutoEngineStatus.setState(useAutoEngineStatus.getInitialState(), true);
});

export const KILL_SWITCH_REASON = 'kill switch on';
export const ACCOUNT_STOPPED_REASON = 'account stopped';

/** Why the kill switch forbids this run to go on (the global stop or its account's); null when nothing does. */
export function killSwitchReason(
  run: Pick<AutoRun, 'goal' | 'cash_mode'> & RunAccountRef,
  state: Pick<TradingState, 'killSwitchOn' | 'stoppedExchanges' | 'activeExchange'> = useTradingState.getState(),
): string | null {
  if (state.killSwitchOn) return KILL_SWITCH_REASON;
  const exchange = run.goal.exchange || state.activeExchange;
  if (exchange && findStoppedExchangeEntry(state.stoppedExchanges, exchange, run.cash_mode === 'test', runAccountId(run))) return ACCOUNT_STOPPED_REASON;
  return null;
}

// The kill switch halts every run it covers the moment it is on, and any run started under it. A
// halt is final: a release resumes nothing.
function haltStoppedRuns(): void {
  for (const run of activeAutoRuns(useAutoRunStore.getState().runs)) {
    if (run.runner === 'server') continue;
    const reason = killSwitchReason(run);
    if (reason) useAutoRunStore.getState().halt(run.id, reason);
  }
}
useTradingState.subscribe((state, previous) => {
  if (state.killSwitchOn !== previous.killSwitchOn || state.stoppedExchanges !== previous.stoppedExchanges) haltStoppedRuns();
});
useAutoRunStore.subscribe((state, previous) => {
  if (state.runs !== previous.runs) haltStoppedRuns();
});

registerLiveTarget('autoModeReport', { start: startCloudReport });
