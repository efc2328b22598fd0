// A driven Auto Mode engine over a fake agent client and stream, with the real run store.
import { vi } from 'vitest';
import type { AgentEvent } from '../../src/agent/appServerClient';
import type { StreamItem } from '../../src/agent/agentStream';
import { createInsomniaEngine } from '../../src/automode/engine';
import { setRunDriverLoader, useAutoRunStore } from '../../src/automode/runStore';
import type { AutoRun } from '../../src/automode/types';

export const T0 = 1_800_000_000_000;

export function makeRun(fields: Partial<AutoRun> = {}): AutoRun {
  return {
    id: 'run-1',
    goal: { exchange: 'binance' },
    start_equity_usd: 1000,
    start_ms: T0,
    end_ms: null,
    phase: 'running',
    iterations: 0,
    current_equity_usd: 1000,
    last_narration: null,
    end_reason: null,
    cash_mode: 'test',
    account_id: null,
    origin_session_id: 's-1',
    threadId: 'th-1',
    runner: 'local',
    ...fields,
  };
}

export function engineHarness() {
  const listeners = new Set<(e: AgentEvent) => void>();
  const client = {
    threadId: 'th-1' as string | null,
    on(listener: (e: AgentEvent) => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    startTurn: vi.fn(async (_text: string, _images: string[], _thread?: string | null, _scope?: unknown) => undefined as unknown),
    interrupt: vi.fn(async (_thread?: string | null) => undefined),
  };
  const stream = {
    turnRunning: false,
    items: [] as StreamItem[],
    ensureSession: vi.fn(async () => undefined),
    pushItem(item: Partial<StreamItem> & { id: string }) {
      stream.items.push(item as StreamItem);
    },
  };
  // The conversations: the open one, and the threads of those that have one.
  const state = { interrupted: false, equity: 1000 as number | Error, currentSession: 's-1' as string | null, sessionThreads: {} as Record<string, string> };
  const declineAll = vi.fn();
  const engine = createInsomniaEngine({
    client,
    stream: () => stream,
    isInterrupted: () => state.interrupted,
    declineAll,
    store: () => useAutoRunStore.getState(),
    fetchRunEquity: async () => {
      if (state.equity instanceof Error) throw state.equity;
      return state.equity;
    },
    sessionAccount: (sessionId, threadId) => (sessionId === 's-acct' || threadId === 'th-acct' ? 'acct-9' : null),
    sessionThread: (sessionId) => state.sessionThreads[sessionId] ?? null,
    currentSession: () => state.currentSession,
  });
  setRunDriverLoader(async () => engine);
  const emit = (method: string, params: Record<string, unknown> = {}) => {
    for (const l of [...listeners]) l({ method, params });
  };
  return {
    engine, client, stream, state, declineAll, emit,
    listenerCount: () => listeners.size,
    /** The agent answers the check in flight and the turn completes. */
    answer(text: string) {
      emit('item/completed', { item: { type: 'agentMessage', text } });
      emit('turn/completed', {});
    },
    checks: () => client.startTurn.mock.calls.length,
    run: (id = 'run-1') => useAutoRunStore.getState().runs.find((r) => r.id === id)!,
    put(...runs: AutoRun[]) {
      useAutoRunStore.setState({ runs });
    },
  };
}
