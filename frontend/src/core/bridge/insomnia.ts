// The Auto Mode runner: a child process of the shell. A browser has no runner.
import { invoke, isDesktop } from '../shellBridge';
import { invokeList, isObject } from './http';
import { notOnDesktop } from './risk';
import type { InsomniaRunRow, InsomniaStartParams, InsomniaStatus } from './types';

const START_KEYS: ReadonlyArray<readonly [keyof InsomniaStartParams, string]> = [
  ['target_equity', 'targetEquity'],
  ['target_pct', 'targetPct'],
  ['time_limit', 'timeLimit'],
  ['max_iterations', 'maxIterations'],
  ['operator_context', 'operatorContext'],
  ['exchange', 'exchange'],
  ['cash_mode', 'cashMode'],
  ['origin_session_id', 'originSessionId'],
  ['max_loss_usd', 'maxLossUsd'],
  ['max_exposure_usd', 'maxExposureUsd'],
  ['max_single_trade_usd', 'maxSingleTradeUsd'],
];

export async function startInsomniaRun(params: InsomniaStartParams): Promise<string> {
  // A made-up run id would show a run that nothing executes.
  if (!isDesktop()) throw notOnDesktop();
  const args: Record<string, unknown> = {};
  for (const [field, key] of START_KEYS) if (params[field] !== undefined) args[key] = params[field];
  return invoke<string>('insomnia_start', args);
}

export async function stopInsomniaRun(runId: string): Promise<void> {
  if (isDesktop()) await invoke('insomnia_stop', { runId });
}

export async function insomniaInboxSend(runId: string, message: string): Promise<void> {
  if (isDesktop()) await invoke('insomnia_inbox_send', { runId, message });
}

export async function getInsomniaStatus(runId: string): Promise<InsomniaStatus | null> {
  if (!isDesktop()) return null;
  return invoke<InsomniaStatus | null>('insomnia_status', { runId });
}

export async function getInsomniaLogSize(runId: string): Promise<number> {
  if (!isDesktop()) return 0;
  return invoke<number>('insomnia_log_size', { runId });
}

export async function readInsomniaLog(runId: string, offset: number): Promise<[string, number]> {
  if (!isDesktop()) return ['', offset];
  return invoke<[string, number]>('insomnia_read_log', { runId, offset });
}

export async function saveInsomniaRun(run: InsomniaRunRow): Promise<void> {
  if (isDesktop()) await invoke('insomnia_run_save', { run });
}

/**
 * Notes a run's end outside state.db (a file of the shell's that no other process locks), so that a
 * restart finds the end even when state.db's write is still held up. A browser keeps no history.
 */
export async function noteInsomniaEnd(run: InsomniaRunRow): Promise<void> {
  if (isDesktop()) await invoke('insomnia_end_note', { run });
}

/** The noted ends; an error when they cannot be read. */
export async function listInsomniaEnds(): Promise<unknown[]> {
  if (!isDesktop()) return [];
  const rows = await invoke<unknown>('insomnia_end_list', {});
  if (!Array.isArray(rows)) throw new Error('insomnia_end_list: not a list');
  return rows;
}

export async function forgetInsomniaEnd(runId: string): Promise<void> {
  if (isDesktop()) await invoke('insomnia_end_forget', { runId });
}

export async function listInsomniaRuns(limit?: number | null): Promise<InsomniaRunRow[]> {
  if (!isDesktop()) return [];
  return invoke<InsomniaRunRow[]>('insomnia_run_list', { limit: limit || 50 });
}

export async function clearInsomniaRuns(): Promise<void> {
  if (isDesktop()) await invoke('insomnia_run_clear', {});
}

// The shell answers at most this many ticks a call; the next page begins after the last one's tickN.
export const TICKS_PAGE = 200;

/** The run's ticks after `after`, read a page at a time until a page comes short. */
export async function getLocalInsomniaTicks(runId: string, after: number): Promise<unknown[]> {
  if (!isDesktop()) return [];
  const ticks: unknown[] = [];
  for (let from = after; ;) {
    const page = await invokeList<unknown>('insomnia_local_ticks', { runId, after: from });
    ticks.push(...page);
    const last = page.at(-1);
    const next = isObject(last) ? last.tickN : undefined;
    if (page.length < TICKS_PAGE || typeof next !== 'number' || !Number.isSafeInteger(next) || next <= from) return ticks;
    from = next;
  }
}
