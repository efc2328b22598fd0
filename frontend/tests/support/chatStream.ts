// The agent stream as the chat screens see it between turns: connected, no answer running, and its
// calls out to the agent replaced by mocks the test can read.
import { vi } from 'vitest';
import { useAgentStream, type StreamItem } from '../../src/agent/agentStream';
import { useSessions, type Session } from '../../src/agent/sessions';

export const streamCalls = {
  warmConnection: vi.fn(),
  resumeThread: vi.fn(async () => undefined),
  sendUserMessage: vi.fn(async () => undefined),
  interrupt: vi.fn(async () => undefined),
  updateInstructions: vi.fn(async () => undefined),
  retryLastTurn: vi.fn(async () => undefined),
};

/** Sets the stream idle with these rows (and the sessions given, none by default); call in beforeEach. */
export function idleChat(items: StreamItem[] = [], sessions: { sessions: Session[]; currentId: string | null } = { sessions: [], currentId: null }) {
  for (const f of Object.values(streamCalls)) f.mockClear();
  useAgentStream.setState({ ...streamCalls, items, turnRunning: false, connected: true, error: null, historyError: null, historyLoading: false });
  useSessions.setState(sessions);
  return streamCalls;
}
