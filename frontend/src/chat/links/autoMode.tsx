// Auto Mode as the chat reads it: the conversation's run, halting it, the engine's check and the
// user's chip-in, and the banner over a running conversation. Loaded as its own chunk.
import type { ReactNode } from 'react';
import { useSessions } from '../../agent/sessions';
import { haltRun, notifyChipIn, useConversationRun } from '../../automode/chatAdapter';
import { AutoRunBanner } from '../../automode/RunViews';
import { fetchActiveEquity, useAutoEngineStatus, useAutoRunStore } from '../../automode/runStore';
import type { ChatRun, RunAdapter } from '../chatAdapters';

export const autoModeRuns: RunAdapter = {
  runs: () => useAutoRunStore.getState().runs as readonly ChatRun[],
  subscribe(listener) {
    const runs = useAutoRunStore.subscribe(listener);
    const engine = useAutoEngineStatus.subscribe(listener);
    return () => {
      runs();
      engine();
    };
  },
  halt: haltRun,
  dismissBanner: (id) => useAutoRunStore.getState().dismissBanner(id),
  notifyChipIn,
  inCheck: (id) => {
    const status = useAutoEngineStatus.getState();
    return status.runId === id && status.inCheck;
  },
  activeEquity: () => fetchActiveEquity(0),
};

export function ConversationRunBanner(): ReactNode {
  const sessionId = useSessions((s) => s.currentId);
  const run = useConversationRun(sessionId);
  return run && !run.bannerDismissed ? <AutoRunBanner run={run} /> : null;
}
