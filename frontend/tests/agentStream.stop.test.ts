import { afterEach, expect, it } from 'vitest';
import { isInterrupted, useAgentStream } from '../src/agent/agentStream';
import { useSessions } from '../src/agent/sessions';

afterEach(() => {
  useAgentStream.getState().resetForUser();
  useSessions.setState({ sessions: [], currentId: null });
});

// Auto Mode's engine holds its next check while the user's Stop stands.
it('counts the conversation as stopped after Stop', async () => {
  useSessions.getState().newSession('Test');
  expect(isInterrupted()).toBe(false);
  await useAgentStream.getState().interrupt();
  expect(isInterrupted()).toBe(true);
  expect(useAgentStream.getState().items.map((i) => i.text)).toEqual(['Interrupted']);
});
