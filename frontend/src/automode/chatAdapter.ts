// What the chat view asks of Auto Mode: the conversation's run, halting it, the engine's check
// flag and the user's chip-in. Small on purpose: the engine itself loads only with a run.
import { notifyEngineOfChipIn, useAutoEngineStatus, useAutoRunStore } from './runStore';
import type { AutoRun } from './types';

/** The conversation's run: of its runs (not from history) the running one, else the last. */
export function conversationRun(runs: readonly AutoRun[], sessionId: string | null): AutoRun | null {
  if (!sessionId) return null;
  const own = runs.filter((r) => r.origin_session_id === sessionId && !r.fromHistory);
  return own.find((r) => r.phase === 'running') ?? own[own.length - 1] ?? null;
}

export function useConversationRun(sessionId: string | null): AutoRun | null {
  return useAutoRunStore((s) => conversationRun(s.runs, sessionId));
}

/** Whether the engine is in a check of this run. */
export function useRunInCheck(runId: string | null | undefined): boolean {
  return useAutoEngineStatus((s) => !!runId && s.runId === runId && s.inCheck);
}

export function haltRun(id: string, reason: string): void {
  useAutoRunStore.getState().halt(id, reason);
}

/** The user sends a message of their own into the running conversation. */
export function notifyChipIn(): void {
  notifyEngineOfChipIn();
}
