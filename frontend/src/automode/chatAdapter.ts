// What the chat view asks of Auto Mode: the conversation's run, halting it, the engine's check
// flag and the user's chip-in. Small on purpose: the engine itself loads only with a run.
import { useSessions } from '../agent/sessions';
import { notifyEngineOfChipIn, useAutoEngineStatus, useAutoRunStore } from './runStore';
import type { AutoRun } from './types';

interface SessionRef {
  id: string;
  threadId?: string | null;
}

/**
 * The conversation a run came from: the one of its id, else the one holding its thread. A
 * conversation restored from the cloud copy (page storage lost, another device) has a new id but
 * the same thread.
 */
export function runSession<S extends SessionRef>(run: Pick<AutoRun, 'origin_session_id' | 'threadId'>, sessions: readonly S[]): S | undefined {
  return sessions.find((s) => s.id === run.origin_session_id) ?? (run.threadId ? sessions.find((s) => s.threadId === run.threadId) : undefined);
}

/** The conversation's run: of its runs (not from history) the running one, else the last. */
export function conversationRun(runs: readonly AutoRun[], sessionId: string | null, threadId: string | null = null): AutoRun | null {
  if (!sessionId) return null;
  const own = runs.filter((r) => (r.origin_session_id === sessionId || (!!threadId && r.threadId === threadId)) && !r.fromHistory);
  return own.find((r) => r.phase === 'running') ?? own[own.length - 1] ?? null;
}

export function useConversationRun(sessionId: string | null): AutoRun | null {
  const threadId = useSessions((s) => s.sessions.find((x) => x.id === sessionId)?.threadId ?? null);
  return useAutoRunStore((s) => conversationRun(s.runs, sessionId, threadId));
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
