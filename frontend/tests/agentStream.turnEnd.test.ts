import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { appServerClient } from '../src/agent/appServerClient';
import { STREAM_TIMING, useAgentStream } from '../src/agent/agentStream';
import { useSessions } from '../src/agent/sessions';
import { useUiIntents } from '../src/core/intents';
import { useTradingState } from '../src/core/tradingState';
import { useFeedbackPrompt } from '../src/shell/feedback/feedbackPrompt';
import { startFakeAgent, nodeSockets, type FakeAgent } from './support/fakeAgent';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

// Its own file: every finished turn leaves its follow-ups on timers, and another case's must not
// be counted here.
let agent: FakeAgent | null = null;
const timing = { ...STREAM_TIMING };

beforeAll(() => {
  appServerClient.configure({ createSocket: nodeSockets });
  // No wait before the follow-ups: the exchanges screen's is set before the feedback count's.
  STREAM_TIMING.exchangesScreenMs = 0;
  STREAM_TIMING.feedbackMs = 0;
});

afterEach(() => {
  useAgentStream.getState().resetForUser();
  useSessions.setState({ sessions: [], currentId: null });
  useUiIntents.getState().setRequestedModal(null);
  Object.assign(STREAM_TIMING, timing, { exchangesScreenMs: 0, feedbackMs: 0 });
  agent?.stop();
  agent = null;
});

/** Lets the timers set so far run: one set now with no wait runs after them. */
const timersSoFar = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

it.each([
  ['with no exchange chosen, opens the exchanges screen', '', 'exchanges'],
  ['with an exchange chosen, opens nothing', 'binance', null],
])('a finished turn counts once for the feedback prompt and, %s', async (_name, exchange, modal) => {
  agent = await startFakeAgent({ turns: [[{ say: 'Done', id: 'm1' }]] });
  const url = agent.url;
  localStorage.setItem('orbeline.cloud-agent', 'off');
  installFakeShell({ start_app_server: () => ({ url }), api_get: () => ({ tools: [] }), read_rollout_items: () => [] });
  useSessions.getState().newSession('Test');
  useTradingState.setState({ activeExchange: exchange, activeExchangeAccountId: '', paperMode: true });
  const before = useFeedbackPrompt.getState().completedTurns;

  await useAgentStream.getState().sendUserMessage('go');
  await vi.waitFor(() => expect(useAgentStream.getState().turnRunning).toBe(false), WAIT);
  await timersSoFar();
  expect(useFeedbackPrompt.getState().completedTurns).toBe(before + 1);
  expect(useUiIntents.getState().requestedModal).toBe(modal);
});
