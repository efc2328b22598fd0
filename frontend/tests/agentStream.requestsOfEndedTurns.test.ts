// A request of the agent that names a turn which has ended (stopped by the user) belongs to no turn
// here: it is refused at once, never shown to be granted or answered later.
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { WebSocketServer } from 'ws';
import { createAgentState, serveAgent } from '../../tests/fakes/agentProtocol.mjs';
import { useAgentQuestions } from '../src/agent/agentQuestions';
import { useAgentStream } from '../src/agent/agentStream';
import { appServerClient } from '../src/agent/appServerClient';
import { useSessions } from '../src/agent/sessions';
import { useTradingState } from '../src/core/tradingState';
import { nodeSockets } from './support/fakeAgent';
import { installFakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';

let wss: WebSocketServer | null = null;
const held: Array<() => void> = [];

beforeAll(() => {
  appServerClient.configure({ createSocket: nodeSockets });
});

afterEach(async () => {
  useAgentStream.getState().resetForUser();
  useSessions.setState({ sessions: [], currentId: null });
  for (const go of held.splice(0)) go();
  for (const client of wss?.clients ?? []) client.terminate();
  await new Promise<void>((resolve) => (wss ? wss.close(() => resolve()) : resolve()));
  wss = null;
});

const REQUESTS: Array<[string, string, Record<string, unknown>, (result: Record<string, unknown>) => boolean]> = [
  ['a permission request', 'item/permissions/requestApproval', { permissions: { network: true }, reason: 'fetch news' },
    (r) => JSON.stringify(r.permissions) === '{}'],
  ['a question', 'item/tool/requestUserInput', { questions: [{ id: 'q', header: '', question: 'Which?', options: [{ label: 'A' }] }] },
    (r) => r.dismissed === true],
];

it.each(REQUESTS)('%s naming a turn the user stopped is refused, not queued', async (_name, method, params, refused) => {
  wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((resolve) => wss!.once('listening', () => resolve()));
  const url = `ws://127.0.0.1:${(wss.address() as { port: number }).port}`;
  const state = createAgentState();
  // The agent asks just after the user's Stop reached it.
  const scenario = { turns: [[{ hold: true }, { request: method, params }, { say: 'went on' }]] };
  const answers: Array<Record<string, unknown>> = [];
  wss.on('connection', (socket) => serveAgent(socket, {
    state, scenario: () => scenario, hold: () => new Promise<void>((go) => held.push(go)),
    record: (frame: Record<string, unknown>) => {
      if (typeof frame.id === 'string' && frame.id.startsWith('agent-') && 'result' in frame) answers.push(frame.result as Record<string, unknown>);
    },
  } as never));
  localStorage.setItem('orbeline.cloud-agent', 'off');
  installFakeShell({ start_app_server: () => ({ url }), api_get: () => ({ tools: [] }), read_rollout_items: () => [] });
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: true });
  useSessions.getState().newSession('Test');

  await useAgentStream.getState().sendUserMessage('go');
  await vi.waitFor(() => expect(held).toHaveLength(1), WAIT);
  await useAgentStream.getState().interrupt();
  held.shift()!();
  // Either way it is read: refused at once, or put on the screen.
  await vi.waitFor(() => expect(answers.length + useAgentQuestions.getState().queue.length).toBeGreaterThan(0), WAIT);
  expect(useAgentQuestions.getState().queue).toEqual([]);
  expect(answers).toHaveLength(1);
  expect(refused(answers[0]!)).toBe(true);
});
