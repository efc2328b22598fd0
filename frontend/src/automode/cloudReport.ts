// Tells the backend about this window's runs every 15 s and halts a run when the backend asks
// (a stop requested from another device), from a report's answer or a /live "automode" message.
import { apiPost, backendGetJson } from '../core/bridge/http';
import { listOf, optionalFlag, optionalText, readRecord } from '../core/schema';
import { z } from '../core/zod';
import { liveSocket } from '../core/live/client';
import { isDesktop } from '../core/shellBridge';
import { registerUserReset, sameUser, userTag } from '../core/userChange';
import { useAutoRunStore } from './runStore';
import type { AutoRun } from './types';

export const REPORT_INTERVAL_MS = 15_000;

// The backend's answers: only a report taken (`ok` true) counts, and only a running entry with a
// stop time asks for a halt.
const reportAnswerSchema = z.object({ ok: z.literal(true), stop: optionalFlag });
const stopEntrySchema = z.object({ id: optionalText, run_id: optionalText, phase: z.literal('running'), stop_requested_at: z.number() });
const runListSchema = z.object({ runs: listOf(z.unknown(), 'auto-mode runs', 1000) });

const reportedRunning = new Set<string>();
const reportedEnded = new Set<string>();
let lastKey: string | null = null;
let busy = false;

const isLocal = (run: AutoRun) => !run.fromHistory && run.runner !== 'server';

export function reportBody(run: AutoRun): Record<string, unknown> {
  const goal: Record<string, number> = {};
  // The limits go with the goals: the report is the run's record off this device.
  for (const key of ['target_equity_usd', 'target_return_pct', 'time_limit_ms', 'max_iterations', 'max_loss_usd', 'max_exposure_usd', 'max_single_trade_usd'] as const) {
    const v = run.goal[key];
    if (typeof v === 'number') goal[key] = v;
  }
  return {
    phase: run.phase === 'running' || run.phase === 'complete' ? run.phase : 'halted',
    thread_id: run.threadId ?? null,
    exchange: run.goal.exchange || null,
    cash_mode: run.cash_mode,
    account_id: run.account_id ?? null,
    iterations: run.iterations,
    start_ms: run.start_ms,
    end_ms: run.end_ms,
    start_equity_usd: run.start_equity_usd,
    current_equity_usd: run.current_equity_usd,
    summary: run.summary_text || run.last_narration || null,
    end_reason: run.end_reason,
    goal,
    device: isDesktop() ? 'desktop' : 'web',
  };
}

function haltIfRunning(id: string): void {
  const run = useAutoRunStore.getState().runs.find((r) => r.id === id);
  if (run && run.phase === 'running' && isLocal(run)) useAutoRunStore.getState().halt(id, 'user halted');
}

async function report(run: AutoRun): Promise<void> {
  let answer: unknown;
  try {
    answer = await apiPost(`/state/auto-mode/${encodeURIComponent(run.id)}/report`, reportBody(run));
  } catch {
    return;
  }
  const taken = reportAnswerSchema.safeParse(answer);
  if (!taken.success) return;
  (run.phase === 'running' ? reportedRunning : reportedEnded).add(run.id);
  if (taken.data.stop === true) haltIfRunning(run.id);
}

/** One pass over the local runs; never two at once. */
export async function sweep(): Promise<void> {
  if (busy) return;
  busy = true;
  const tag = userTag();
  try {
    for (const run of useAutoRunStore.getState().runs) {
      // A user change mid-sweep: the previous user's runs are not reported under the next one.
      if (!sameUser(tag)) return;
      if (!isLocal(run)) continue;
      if (run.phase === 'running') await report(run);
      else if (reportedRunning.has(run.id) && !reportedEnded.has(run.id)) await report(run);
    }
  } finally {
    busy = false;
  }
}

function changeKey(runs: readonly AutoRun[]): string {
  return runs.filter(isLocal).map((r) => `${r.id}:${r.phase}:${r.iterations}`).join('|');
}

async function answerStopRequests(): Promise<void> {
  if (!useAutoRunStore.getState().runs.some((r) => r.phase === 'running' && isLocal(r))) return;
  let answer: unknown;
  try {
    answer = await backendGetJson('/state/auto-mode');
  } catch {
    return;
  }
  const runs = readRecord(answer, runListSchema, 'auto-mode runs')?.runs ?? [];
  for (const entry of runs) {
    // Entries that ask nothing are many and normal: not reported as unreadable.
    const stop = stopEntrySchema.safeParse(entry);
    if (!stop.success) continue;
    const id = stop.data.id ?? stop.data.run_id;
    if (id) haltIfRunning(id);
  }
}

/** Starts the report; returns its stop. */
export function startCloudReport(): () => void {
  const run = () => void sweep().catch((err: unknown) => console.warn('[insomnia] report failed:', err));
  lastKey = changeKey(useAutoRunStore.getState().runs);
  run();
  const timer = setInterval(run, REPORT_INTERVAL_MS);
  const unsubscribe = useAutoRunStore.subscribe((state) => {
    const key = changeKey(state.runs);
    if (key === lastKey) return;
    lastKey = key;
    run();
  });
  const unlisten = liveSocket.onMessage((msg) => {
    if (msg.type === 'automode') void answerStopRequests();
  });
  return () => {
    clearInterval(timer);
    unsubscribe();
    unlisten();
  };
}

registerUserReset('autoModeReport', () => {
  reportedRunning.clear();
  reportedEnded.clear();
  lastKey = null;
});
