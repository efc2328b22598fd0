import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { appServerClient } from '../src/agent/appServerClient';
import { buildHistoryItems, MAX_STREAM_ITEMS, takeConversationTurn, useAgentStream, type StreamItem } from '../src/agent/agentStream';
import { useSessions, type Session } from '../src/agent/sessions';
import { useModelStore } from '../src/account/models';
import { resetUiActionMemory, useUiIntents } from '../src/core/intents';
import { useTradingState } from '../src/core/tradingState';
import { startFakeAgent, nodeSockets, settle, type FakeAgent } from './support/fakeAgent';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { WAIT } from './support/wait';
import { deferred } from './support/deferred';
import { registerApprovalScreen, useApprovalGate } from '../src/agent/approvalGate';
import { useAgentQuestions } from '../src/agent/agentQuestions';
import { useUnsentDrafts } from '../src/agent/unsentDrafts';
import { useToasts } from '../src/core/toast';
import { COMPACTION_TIMING, unwireCloudSyncForTests, useCompaction, wireCloudSync } from '../src/agent/cloudSync';
import { useAuthStore } from '../src/account/auth';
import { resetUserStores } from '../src/core/userChange';
import { useTheme } from '../src/core/theme';
import { WebSocketServer } from 'ws';
import { createAgentState, serveAgent } from '../../tests/fakes/agentProtocol.mjs';

let agent: FakeAgent | null = null;
let shell: FakeShell;
let storedMessages: unknown[] = [];

beforeAll(() => {
  appServerClient.configure({ createSocket: nodeSockets });
});

beforeEach(() => {
  useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: true });
  storedMessages = [];
});

afterEach(() => {
  useAgentStream.getState().resetForUser();
  useSessions.setState({ sessions: [], currentId: null });
  agent?.stop();
  agent = null;
});

/** The desktop with the fake agent server as its local agent, and a conversation open. */
async function chatWith(scenario: Record<string, unknown>, handlers: Parameters<typeof installFakeShell>[0] = {}) {
  agent = await startFakeAgent(scenario);
  const url = agent.url;
  localStorage.setItem('orbeline.cloud-agent', 'off');
  shell = installFakeShell({
    start_app_server: () => ({ url }),
    api_get: (args) => (String(args?.path).startsWith('/state/threads/') ? { messages: storedMessages } : { tools: [] }),
    read_rollout_items: () => [],
    ...handlers,
  });
  useSessions.getState().newSession('Test');
  return agent;
}

/** A chat whose agent starts only on `release()`; `sendHeld` sends and resolves, with the send still
 * out, once the start was asked for. */
async function chatHeldAtStart() {
  const held = deferred<void>();
  let url = '';
  const agent = await chatWith({}, { start_app_server: async () => { await held.promise; return { url }; } });
  url = agent.url;
  const sendHeld = async (text: string) => {
    const sent = useAgentStream.getState().sendUserMessage(text);
    await vi.waitFor(() => expect(shell.calls.some((c) => c.command === 'start_app_server')).toBe(true), WAIT);
    return { sent };
  };
  return { agent, release: () => held.resolve(), sendHeld };
}

const items = () => useAgentStream.getState().items;
const turnDone = () => vi.waitFor(() => expect(useAgentStream.getState().turnRunning).toBe(false), WAIT);
const methods = (a: FakeAgent, method: string) => a.frames().filter((f) => f.method === method);

describe('a turn', () => {
  it('becomes items, with the activity following the agent', async () => {
    await chatWith({
      turns: [[
        { reason: 'Looking at BTC', id: 'r1' },
        { tool: 'get_quote', server: 'market-data', arguments: { symbol: 'BTC/USD' }, result: '{"last":64000}', id: 't1' },
        { say: 'Price is up.\n<chart symbol="BTC/USD" tf="1h"/>\nSee `~/.orbeline/config.toml`.', chunks: 5, id: 'm1' },
        { notify: 'agent/notice', params: { code: 'model_fallback', from: 'A', model: 'B' } },
        { notify: 'error', params: { error: { code: 'rate_limited', message: 'x' } } },
      ]],
    });
    const activities: Array<string | null> = [];
    const off = useAgentStream.subscribe((s, p) => s.currentActivity !== p.currentActivity && activities.push(s.currentActivity));
    await useAgentStream.getState().sendUserMessage('  how is BTC?  ');
    await vi.waitFor(() => expect(items().some((i) => i.kind === 'error')).toBe(true), WAIT);
    await turnDone();
    off();
    expect(activities).toEqual(['thinking', 'generating', 'fetching price', 'generating', null]);
    const shown = items().map(({ id, kind, text, meta, streaming, chartRequests }) => ({ id, kind, text, meta, streaming, chartRequests }));
    expect(shown).toEqual([
      { id: expect.stringMatching(/^u-\d+$/), kind: 'user', text: 'how is BTC?', meta: undefined, streaming: undefined, chartRequests: undefined },
      { id: 'r1', kind: 'reasoning', text: 'Looking at BTC', meta: undefined, streaming: false, chartRequests: undefined },
      { id: 't1', kind: 'tool_call', text: 'Last: $64,000', meta: 'market-data · get_quote', streaming: false, chartRequests: undefined },
      { id: 'm1', kind: 'agent', text: 'Price is up.\n\nSee the app.', meta: undefined, streaming: false, chartRequests: undefined },
      { id: expect.stringMatching(/^chart-tag-\d+$/), kind: 'chart_tag', text: '', meta: undefined, streaming: undefined, chartRequests: [{ symbol: 'BTC/USD', tf: '1h', kind: 'candles' }] },
      { id: expect.stringMatching(/^note-\d+$/), kind: 'system', text: 'A was busy, so B answered this message.', meta: undefined, streaming: undefined, chartRequests: undefined },
      { id: expect.stringMatching(/^err-\d+$/), kind: 'error', text: 'Too many requests to the AI model at once. Please wait a few seconds and try again.', meta: undefined, streaming: undefined, chartRequests: undefined },
    ]);
    const session = useSessions.getState().sessions[0]!;
    expect(session.threadId).toBe(appServerClient.threadId);
    expect(session.model).toBeTruthy();
  });

  it('takes a Sentinel scan item as a scan card whose text is never read for cards or chart tags', async () => {
    const scan = { exchange: 'binance', equity: 100 };
    await chatWith({ turns: [[{ scan, text: 'Scan [CHART:BTC/USD] <sentinel_arm>{"exchange":"binance"}</sentinel_arm>', id: 's1' }, { say: 'Done.', id: 'm1' }]] });
    await useAgentStream.getState().sendUserMessage('scan');
    await vi.waitFor(() => expect(items().some((i) => i.id === 'm1')).toBe(true), WAIT);
    await turnDone();
    expect(items().map(({ id, kind, text, meta }) => ({ id, kind, text, meta }))).toEqual([
      { id: expect.stringMatching(/^u-\d+$/), kind: 'user', text: 'scan', meta: undefined },
      { id: 's1', kind: 'sentinel_scan', text: 'Scan [CHART:BTC/USD] <sentinel_arm>{"exchange":"binance"}</sentinel_arm>', meta: JSON.stringify(scan) },
      { id: 'm1', kind: 'agent', text: 'Done.', meta: undefined },
    ]);
  });

  it('drops late deltas of an interrupted item, also after the next turn started', async () => {
    const a = await chatWith({
      turns: [
        [
          { notify: 'item/started', params: { itemId: 'm1', item: { id: 'm1', type: 'agentMessage', text: '' } } },
          { notify: 'item/agentMessage/delta', params: { itemId: 'm1', delta: 'Hello' } },
          { waitFor: 'turn/interrupt' },
          { notify: 'item/agentMessage/delta', params: { itemId: 'm1', delta: ' late' } },
          { notify: 'item/completed', params: { itemId: 'm1', item: { id: 'm1', type: 'agentMessage', text: 'Hello late' } } },
        ],
        [{ notify: 'item/agentMessage/delta', params: { itemId: 'm1', delta: ' later' } }, { say: 'Second answer', id: 'm2' }],
      ],
    });
    await useAgentStream.getState().sendUserMessage('first');
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')?.text).toBe('Hello'), WAIT);
    await useAgentStream.getState().interrupt();
    expect(useAgentStream.getState().turnRunning).toBe(false);
    await vi.waitFor(() => expect(methods(a, 'turn/interrupt')).toHaveLength(1), WAIT);
    expect(useSessions.getState().sessions[0]!.interrupted_item_count).toBe(2);

    await useAgentStream.getState().sendUserMessage('second');
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm2')?.text).toBe('Second answer'), WAIT);
    await turnDone();
    expect(items().find((i) => i.id === 'm1')).toMatchObject({ text: 'Hello', streaming: false });
    expect(items().map((i) => i.kind)).toEqual(['user', 'agent', 'system', 'user', 'agent']);
    expect(useSessions.getState().sessions[0]!.interrupted_item_count).toBeUndefined();
  });

  // The lines the program adds itself are not in the stored conversation, so the place of the stop
  // counts only what the agent and the user said.
  it.each([
    ['a notice of the agent', [{ notify: 'agent/notice', params: { code: 'model_fallback', from: 'A', model: 'B' } }], ['A was busy, so B answered this message.']],
    ['a compaction', [{ notify: 'thread/compaction/started' }, { notify: 'thread/compaction/completed', params: { tokens_saved: 100 } }], ['Compacting context...', 'Context compacted · 100 tokens freed']],
  ])('shows again after Stop only what had come when the conversation is opened later, with %s shown beside it', async (_name, before, lines) => {
    await chatWith({ turns: [[...before, { say: 'First part', id: 'm1' }, { waitFor: 'turn/interrupt' }, { say: 'Never shown', id: 'm2' }]] });
    await useAgentStream.getState().sendUserMessage('hello');
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')?.text).toBe('First part'), WAIT);
    await useAgentStream.getState().interrupt();
    const shown = () => items().map((i) => [i.kind, i.text]);
    expect(shown()).toEqual([['user', 'hello'], ...lines.map((l) => ['system', l]), ['agent', 'First part'], ['system', 'Interrupted']]);

    storedMessages = [
      { seq: 1, role: 'user', content: 'hello' },
      { seq: 2, role: 'assistant', content: 'First part' },
      { seq: 3, role: 'assistant', content: 'Never shown' },
    ];
    await useAgentStream.getState().resumeThread(useSessions.getState().sessions[0]!.threadId!);
    expect(shown()).toEqual([['user', 'hello'], ['agent', 'First part'], ['system', 'Interrupted']]);
  });

  it("takes a stopped turn's completion that comes after the next turn went out as the stopped one's", async () => {
    // The agent ends the stopped turn in its own time: here just after the next turn was sent and
    // before that one's answer names it.
    await chatWith({
      turns: [
        [
          { say: 'Hello', id: 'm1' },
          { waitFor: 'turn/interrupt' },
          { waitFor: 'turn/start' },
          { notify: 'turn/completed', params: { turnId: 'turn-0' } },
        ],
        [{ say: 'Second answer', id: 'm2' }],
      ],
    });
    await useAgentStream.getState().sendUserMessage('first');
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')?.text).toBe('Hello'), WAIT);
    await useAgentStream.getState().interrupt();
    await useAgentStream.getState().sendUserMessage('second');
    await turnDone();
    expect(items().find((i) => i.id === 'm2')).toMatchObject({ text: 'Second answer', streaming: false });
  });

  it("keeps an Auto Mode check's turn when a stopped turn's completion comes before the check's answer, so its approval request is judged", async () => {
    // As after a halted run: its check was stopped by the user's next send, and the agent completes it
    // only once the next run's check has gone out.
    const order = { tool_title: 'place_order', tool_params: { exchange: 'binance', symbol: 'BTCUSDT', side: 'buy', quantity: 0.1, price: 90_000 } };
    const fake = await chatWith({
      turns: [
        [
          { say: 'Holding this check.', id: 'm1' },
          { waitFor: 'turn/interrupt' },
          { waitFor: 'turn/start' },
          { notify: 'turn/completed', params: { turnId: 'turn-0' } },
        ],
        [{ request: 'mcpServer/elicitation/request', params: { message: 'Allow the agent to run tool "place_order"?', _meta: order } }, { say: 'Declined.', id: 'm2' }],
      ],
    });
    const screened: unknown[] = [];
    const off = registerApprovalScreen((params, decline) => {
      screened.push(params._meta);
      decline();
      return 'declined';
    });
    try {
      await useAgentStream.getState().sendUserMessage('first');
      await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')?.text).toBe('Holding this check.'), WAIT);
      await useAgentStream.getState().interrupt();
      const check = takeConversationTurn();
      await appServerClient.startTurn('check #1', [], null, null, check);
      await vi.waitFor(() => expect(fake.frames().some((f) => f.id !== undefined && f.method === undefined && (f.result as { action?: string })?.action === 'decline')).toBe(true), WAIT);
      // The request reached the run's check through its live turn, not declined unseen as asked in no turn.
      expect(screened).toEqual([order]);
      await turnDone();
      expect(check.reason).toBe('turn_ended');
      expect(items().find((i) => i.id === 'm2')?.text).toBe('Declined.');
    } finally {
      off();
    }
  });

  it.each([
    ['"thread not found" once: the message goes to a new thread', { threadNotFound: 1 }, false, 2],
    ['"thread not found" twice: the send fails', { threadNotFound: 2 }, true, 2],
    // Only a lost thread is worth a fresh one; any other failure is the user's to retry.
    ['another failure: the send fails without a fresh thread', { threadNotFound: 1, turnStartError: 'model overloaded' }, true, 1],
  ])('answered %s', async (_name, scenario, fails, tries) => {
    const a = await chatWith(scenario);
    await useAgentStream.getState().sendUserMessage('hello');
    if (fails) {
      expect(items().at(-1)).toMatchObject({ kind: 'error', meta: 'send_error', text: 'Your message could not be sent. Please check your connection and try again.' });
      expect(useAgentStream.getState().turnRunning).toBe(false);
    } else {
      await vi.waitFor(() => expect(items().some((i) => i.text === 'echo: hello')).toBe(true), WAIT);
    }
    expect(methods(a, 'turn/start')).toHaveLength(tries);
    expect(methods(a, 'thread/start')).toHaveLength(tries);
  });

  it.each([
    ['Stop was pressed', () => useAgentStream.getState().interrupt()],
    ['the conversation was left for a new one', () => void useSessions.getState().newSession('Other')],
  ])('reports no failed send once %s as the failure came in', async (_name, act) => {
    await chatWith({ threadNotFound: 1, turnStartError: 'model overloaded' });
    // The user acts just as the agent's failure is read, before the send has reported it.
    const start = appServerClient.startTurn.bind(appServerClient);
    const spy = vi.spyOn(appServerClient, 'startTurn').mockImplementation(async (...args) => {
      try {
        return await start(...args);
      } catch (err) {
        void act();
        throw err;
      }
    });
    try {
      await useAgentStream.getState().sendUserMessage('hello');
    } finally {
      spy.mockRestore();
    }
    expect(items().filter((i) => i.kind === 'error')).toEqual([]);
    expect(useAgentStream.getState().turnRunning).toBe(false);
  });

  it('writes a call the user declined in their words, and any other failure after "Error:"', async () => {
    const failed = (id: string, message: string) => ({ notify: 'item/completed', params: { itemId: id, item: { id, type: 'mcpToolCall', tool: 'place_order', arguments: {}, error: { message } } } });
    await chatWith({ turns: [[failed('t-1', 'declined by the user'), failed('t-2', 'venue unreachable'), { say: 'done', id: 'm1' }]] });
    await useAgentStream.getState().sendUserMessage('buy');
    await turnDone();
    expect(['t-1', 't-2'].map((id) => items().find((i) => i.id === id)?.text)).toEqual(['You declined this call.', 'Error: venue unreachable']);
  });

  it('applies an interface action once per item id, and never arms the Sentinel from text', async () => {
    const done = { id: 'ui-1', type: 'mcpToolCall', tool: 'set_prompt_mode', arguments: { mode: 'plan' }, result: { content: [{ text: 'ok' }] } };
    await chatWith({
      turns: [[
        { notify: 'item/completed', params: { itemId: 'ui-1', item: done } },
        { waitFor: 'ping' },
        { notify: 'item/completed', params: { itemId: 'ui-1', item: done } },
        { say: 'Arming now.\n<sentinel_arm>{"exchange":"binance","directive":"guard"}</sentinel_arm>', id: 'm1' },
      ]],
    });
    resetUiActionMemory();
    await useAgentStream.getState().sendUserMessage('plan mode please');
    await vi.waitFor(() => expect(useUiIntents.getState().requestedPromptMode).toBe('plan'), WAIT);
    useUiIntents.getState().setRequestedPromptMode(null);
    resetUiActionMemory();
    await appServerClient.send('ping');
    await turnDone();
    expect(useUiIntents.getState().requestedPromptMode).toBeNull();
    expect(items().find((i) => i.id === 'm1')!.text).toBe('Arming now.');
    expect(shell.calls.filter((c) => /sentinel/i.test(JSON.stringify(c)))).toEqual([]);
  });
});

describe('what the agent reports while a tool runs', () => {
  it('shows a backtest\'s progress as the activity and a tool\'s progress as its text, until the result replaces it', async () => {
    await chatWith({
      turns: [[
        { tool: 'run_backtest', server: 'compute', id: 'bt', progress: [{ phase: 'candles', done: 1, total: 3 }, { phase: 'testing', done: 3, total: 10 }, { phase: 'testing', done: 0, total: 0 }], result: 'done' },
        { tool: 'get_news', server: 'research', id: 'news', progress: ['Reading 3 sources', 'Reading 5 sources'], result: 'Nothing new' },
      ]],
    });
    const activities: Array<string | null> = [];
    const newsTexts: string[] = [];
    const off = useAgentStream.subscribe((state, before) => {
      if (state.currentActivity !== before.currentActivity) activities.push(state.currentActivity);
      const news = state.items.find((i) => i.id === 'news')?.text;
      if (news !== undefined && news !== newsTexts.at(-1)) newsTexts.push(news);
    });
    try {
      await useAgentStream.getState().sendUserMessage('test it');
      await turnDone();
    } finally {
      off();
    }
    // A report without a total changes nothing.
    expect(activities.filter((a) => a !== null && /price history|testing/.test(a))).toEqual(['reading price history 33%', 'testing 3 of 10']);
    expect(newsTexts.slice(1)).toEqual(['Reading 3 sources', 'Reading 5 sources', 'Nothing new']);
  });

  it('takes an expired question off the screen with a line, and an expiry for a question not shown changes nothing', async () => {
    const question = { questions: [{ id: 'q', header: '', question: 'Which account?', options: [{ label: 'Main' }] }] };
    await chatWith({
      turns: [[
        { request: 'item/tool/requestUserInput', params: question, expire: true },
        { notify: 'item/tool/requestUserInput/expired', params: { requestId: 'agent-99' } },
        { say: 'Carried on', id: 'm1' },
      ]],
    });
    const queued: number[] = [];
    const off = useAgentQuestions.subscribe((state) => queued.push(state.queue.length));
    try {
      await useAgentStream.getState().sendUserMessage('go');
      await turnDone();
    } finally {
      off();
    }
    expect(queued).toContain(1);
    expect(useAgentQuestions.getState().queue).toEqual([]);
    expect(items().filter((i) => i.kind === 'system').map((i) => i.text)).toEqual([
      'That question closed before an answer arrived, so the agent carried on without it. Reply here if you still want to choose.',
    ]);
    expect(items().at(-1)).toMatchObject({ id: 'm1', text: 'Carried on' });
  });
});

describe('a turn stopped before its start was answered', () => {
  // The project's fake agent served in-process, so its answers to turn/start can be held.
  let wss: WebSocketServer | null = null;
  const held: Array<() => void> = [];
  afterEach(async () => {
    for (const go of held.splice(0)) go();
    for (const client of wss?.clients ?? []) client.terminate();
    await new Promise<void>((resolve) => (wss ? wss.close(() => resolve()) : resolve()));
    wss = null;
  });

  it('is busy thinking from the send on, while the agent has not answered yet', async () => {
    wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise<void>((resolve) => wss!.once('listening', () => resolve()));
    const url = `ws://127.0.0.1:${(wss.address() as { port: number }).port}`;
    const state = createAgentState();
    const scenario = { turns: [[{ say: 'Answer', id: 'm1' }]], holdAnswers: ['turn/start'] };
    wss.on('connection', (socket) => serveAgent(socket, { state, scenario: () => scenario, hold: () => new Promise<void>((go) => held.push(go)) } as never));
    localStorage.setItem('orbeline.cloud-agent', 'off');
    installFakeShell({ start_app_server: () => ({ url }), api_get: () => ({ tools: [] }), read_rollout_items: () => [] });
    useSessions.getState().newSession('Test');

    const busy = () => {
      const { turnRunning, currentActivity } = useAgentStream.getState();
      return { turnRunning, currentActivity };
    };
    const sending = useAgentStream.getState().sendUserMessage('hello');
    expect(busy()).toEqual({ turnRunning: true, currentActivity: 'thinking' });
    await vi.waitFor(() => expect(held).toHaveLength(1), WAIT);
    expect(busy()).toEqual({ turnRunning: true, currentActivity: 'thinking' });
    held.shift()!();
    await sending;
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')).toMatchObject({ text: 'Answer', streaming: false }), WAIT);
    await turnDone();
  });

  // Without a name, a completion is the oldest answered turn's: never one still waiting for its answer.
  it.each([
    ['naming it', [], 'turn-0'],
    ['naming no turn', [{ notify: 'turn/completed', params: { turnId: null }, noCompletion: true }], null],
  ])("leaves the next turn running when the stopped turn's completion, %s, comes while the next one's start is still unanswered", async (_name, stoppedSteps, stoppedId) => {
    wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise<void>((resolve) => wss!.once('listening', () => resolve()));
    const url = `ws://127.0.0.1:${(wss.address() as { port: number }).port}`;
    const state = createAgentState();
    const scenario = { turns: [stoppedSteps, [{ say: 'Second answer', id: 'm2' }]], holdAnswers: ['turn/start'] };
    wss.on('connection', (socket) => serveAgent(socket, { state, scenario: () => scenario, hold: () => new Promise<void>((go) => held.push(go)) } as never));
    localStorage.setItem('orbeline.cloud-agent', 'off');
    installFakeShell({ start_app_server: () => ({ url }), api_get: () => ({ tools: [] }), read_rollout_items: () => [] });
    useSessions.getState().newSession('Test');

    void useAgentStream.getState().sendUserMessage('first');
    await vi.waitFor(() => expect(held).toHaveLength(1), WAIT);
    await useAgentStream.getState().interrupt();
    void useAgentStream.getState().sendUserMessage('second');
    await vi.waitFor(() => expect(held).toHaveLength(2), WAIT);
    const completed: unknown[] = [];
    const off = appServerClient.on((event) => {
      if (event.method === 'turn/completed') completed.push((event.params as { turnId?: unknown }).turnId);
    });
    try {
      // The stopped turn is answered and completes; the second turn still waits for its answer.
      held.shift()!();
      await vi.waitFor(() => expect(completed).toEqual([stoppedId]), WAIT);
      expect(useAgentStream.getState().turnRunning).toBe(true);
      held.shift()!();
      await vi.waitFor(() => expect(items().find((i) => i.id === 'm2')).toMatchObject({ text: 'Second answer', streaming: false }), WAIT);
      await turnDone();
      expect(completed).toEqual([stoppedId, 'turn-1']);
    } finally {
      off();
    }
  });

  it('ends a turn whose completion was read before its start was answered, once the answer names it', async () => {
    // An agent that plays the turn before it answers turn/start: nothing waits for an answer after it.
    wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise<void>((resolve) => wss!.once('listening', () => resolve()));
    const url = `ws://127.0.0.1:${(wss.address() as { port: number }).port}`;
    wss.on('connection', (socket) => socket.on('message', (data) => {
      const frame = JSON.parse(String(data)) as { id?: number; method?: string; params?: { threadId?: string } };
      if (frame.id === undefined || frame.method === undefined) return;
      const send = (message: unknown) => socket.send(JSON.stringify(message));
      if (frame.method === 'turn/start') {
        const threadId = frame.params?.threadId;
        const item = { id: 'm1', type: 'agentMessage', text: 'Early answer' };
        send({ method: 'turn/started', params: { threadId, turnId: 'turn-9' } });
        send({ method: 'item/started', params: { threadId, turnId: 'turn-9', itemId: 'm1', item: { ...item, text: '' } } });
        send({ method: 'item/completed', params: { threadId, turnId: 'turn-9', itemId: 'm1', item } });
        send({ method: 'turn/completed', params: { threadId, turnId: 'turn-9' } });
        send({ id: frame.id, result: { turn: { id: 'turn-9' } } });
      } else {
        send({ id: frame.id, result: frame.method === 'thread/start' ? { thread: { id: 'thread-9' } } : {} });
      }
    }));
    localStorage.setItem('orbeline.cloud-agent', 'off');
    installFakeShell({ start_app_server: () => ({ url }), api_get: () => ({ tools: [] }), read_rollout_items: () => [] });
    useSessions.getState().newSession('Test');
    await useAgentStream.getState().sendUserMessage('hello');
    await turnDone();
    expect(items().find((i) => i.id === 'm1')).toMatchObject({ text: 'Early answer', streaming: false });
  });
});

describe('the conversation shown', () => {
  const answers = (a: FakeAgent) => a.frames().filter((f) => f.method === undefined && f.id !== undefined && 'result' in f).map((f) => f.result);
  const texts = () => items().map((i) => i.text);

  it("drops what the conversation left still sends, and declines its late approval request", async () => {
    const a = await chatWith({
      turns: [
        [
          { say: 'First answer', id: 'm1' },
          { waitFor: 'thread/close' },
          { say: 'late text', id: 'late-1' },
          { tool: 'set_theme', arguments: { theme: 'light' }, result: { ok: true }, id: 'late-2' },
          { tool: 'place_order', arguments: { symbol: 'BTC/USDT', qty: 10, price: 60_000 }, result: { ok: true }, id: 'late-3',
            during: [{ request: 'mcpServer/elicitation/request', params: { message: 'Allow?', _meta: { tool_title: 'place_order', tool_params: { qty: 10, price: 60_000 } } } }] },
          { say: 'late end', id: 'late-4' },
        ],
        [{ say: 'Second answer', id: 'm2' }],
      ],
    });
    useTheme.getState().set('dark');
    await useAgentStream.getState().sendUserMessage('first');
    await vi.waitFor(() => expect(texts()).toContain('First answer'), WAIT);
    useSessions.getState().newSession('Other');
    await vi.waitFor(() => expect(answers(a)).toContainEqual({ action: 'decline', content: null }), WAIT);
    expect(useApprovalGate.getState().queue).toEqual([]);
    await useAgentStream.getState().sendUserMessage('second');
    await vi.waitFor(() => expect(texts()).toContain('Second answer'), WAIT);
    await turnDone();
    expect(items().map((i) => [i.kind, i.text])).toEqual([['user', 'second'], ['agent', 'Second answer']]);
    expect(useTheme.getState().theme).toBe('dark');
  });

  it('Stop pressed while the conversation is getting ready cancels the send', async () => {
    const { agent: a, release, sendHeld } = await chatHeldAtStart();
    const { sent } = await sendHeld('buy 1 BTC');
    await useAgentStream.getState().interrupt();
    release();
    await sent;
    await useAgentStream.getState().sendUserMessage('hello');
    await vi.waitFor(() => expect(texts()).toContain('echo: hello'), WAIT);
    expect(methods(a, 'turn/start').map((f) => JSON.stringify(f.params))).toEqual([expect.stringContaining('hello')]);
    expect(texts()).toEqual(['buy 1 BTC', 'Interrupted', 'hello', 'echo: hello']);
  });

  it('compaction belongs to its conversation: a switch ends it, and a completion that never comes ends with an error line', async () => {
    const wait = COMPACTION_TIMING.completionMs;
    try {
      await chatWith({ turns: [[{ notify: 'thread/compaction/started' }, { say: 'ok', id: 'm1' }]] });
      await useAgentStream.getState().sendUserMessage('one');
      await vi.waitFor(() => expect(useCompaction.getState().isCompacting).toBe(true), WAIT);
      useSessions.getState().newSession('Other');
      expect(useCompaction.getState().isCompacting).toBe(false);

      COMPACTION_TIMING.completionMs = 50;
      await useAgentStream.getState().sendUserMessage('two');
      await vi.waitFor(() => expect(texts()).toContain('Compacting the context did not finish; the conversation goes on as it was.'), WAIT);
      expect(useCompaction.getState().isCompacting).toBe(false);
    } finally {
      COMPACTION_TIMING.completionMs = wait;
    }
  });

  it("never hands a preamble built for the previous user to the next one", async () => {
    const memoriesOfA = deferred<unknown>();
    let memories: () => unknown = () => memoriesOfA.promise;
    resetUserStores(); // no memories kept from an earlier case
    await chatWith({}, { list_all_memories: () => memories() });
    const first = appServerClient.getPreamble('default', 'binance', true).catch(() => 'dropped');
    await vi.waitFor(() => expect(shell.calls.some((c) => c.command === 'list_all_memories')).toBe(true), WAIT);
    resetUserStores();
    memories = () => [{ content: 'B trades gold', exchange: 'binance', category: 'general' }];
    memoriesOfA.resolve([{ content: 'A is saving for a house', exchange: 'binance', category: 'general' }]);
    expect(await first).toBe('dropped');
    const next = await appServerClient.getPreamble('default', 'binance', true);
    expect(next).toContain('B trades gold');
    expect(next).not.toContain('A is saving for a house');
  });
});

describe('turns, their approvals and their socket', () => {
  const queue = () => useApprovalGate.getState().queue;
  const answers = (a: FakeAgent) => a.frames().filter((f) => f.method === undefined && f.id !== undefined && 'result' in f).map((f) => f.result);
  /** An approval request the agent sends beside the turn's own steps, naming the thread and turn given. */
  const askRaw = (extra: Record<string, unknown>) => ({ raw: JSON.stringify({ id: 'agent-ask', method: 'mcpServer/elicitation/request', params: { message: 'Close all?', ...extra } }) });
  const go = (method: string) => appServerClient.send(method).catch(() => undefined);

  // Two Auto Mode checks out at once on the socket; the agent asks once, and the checks end one by one.
  it.each([
    ['named for the second turn, which ends first', 'turn-1', 1, true],
    ['named for the first turn, which ends last', 'turn-0', 1, false],
    ['naming no turn', null, 0, false],
    ['with an empty turn name', '', 0, false],
  ])('an approval request %s goes with its own turn', async (_name, turnId, firstToEnd, goneAfterFirst) => {
    await chatWith({ turns: [[{ waitFor: 'go/ask' }, askRaw({ turnId }), { waitFor: 'go/end-0' }], [{ waitFor: 'go/end-1' }]] });
    await useAgentStream.getState().ensureSession();
    const checks = [takeConversationTurn(), takeConversationTurn()];
    for (const [n, check] of checks.entries()) await appServerClient.startTurn(`check #${n + 1}`, [], appServerClient.threadId, null, check);
    await go('go/ask');
    await vi.waitFor(() => expect(queue()).toHaveLength(1), WAIT);
    await vi.waitFor(() => expect(useAgentStream.getState().turnRunning).toBe(true), WAIT);

    await go(`go/end-${firstToEnd}`);
    await vi.waitFor(() => expect(checks[firstToEnd]!.reason).toBe('turn_ended'), WAIT);
    expect(checks[1 - firstToEnd]!.alive).toBe(true);
    expect(useAgentStream.getState().turnRunning).toBe(true);
    expect(queue()).toHaveLength(goneAfterFirst ? 0 : 1);

    await go(`go/end-${1 - firstToEnd}`);
    await turnDone();
    expect(checks.map((c) => c.reason)).toEqual(['turn_ended', 'turn_ended']);
    expect(queue()).toEqual([]);
    expect(items().filter((i) => i.text.startsWith('An approval request was withdrawn unanswered'))).toHaveLength(1);
  });

  it('declines an approval request that comes when no turn is out', async () => {
    const a = await chatWith({ turns: [[{ say: 'Working', id: 'm1' }, { waitFor: 'turn/interrupt' }, askRaw({ turnId: null })]] });
    await useAgentStream.getState().sendUserMessage('close everything');
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')?.text).toBe('Working'), WAIT);
    await useAgentStream.getState().interrupt();
    await vi.waitFor(() => expect(answers(a)).toContainEqual({ action: 'decline', content: null }), WAIT);
    expect(queue()).toEqual([]);
  });

  it.each([
    ["another conversation's thread", 'thread-other', false],
    ['an empty thread name', '', true],
  ])('takes what names %s as this conversation\'s or not', async (_name, threadId, ours) => {
    const elsewhere = { id: 'x1', type: 'agentMessage', text: 'From elsewhere' };
    const a = await chatWith({
      turns: [[
        { raw: JSON.stringify({ method: 'item/completed', params: { threadId, turnId: 'turn-0', itemId: 'x1', item: elsewhere } }) },
        askRaw({ threadId }),
        { waitFor: 'go/end' },
        { say: 'Mine', id: 'm1' },
      ]],
    });
    await useAgentStream.getState().sendUserMessage('hello');
    if (ours) await vi.waitFor(() => expect(queue()).toHaveLength(1), WAIT);
    else await vi.waitFor(() => expect(answers(a)).toContainEqual({ action: 'decline', content: null }), WAIT);
    await go('go/end');
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')?.text).toBe('Mine'), WAIT);
    expect(items().some((i) => i.text === 'From elsewhere')).toBe(ours);
    if (!ours) expect(queue()).toEqual([]);
  });

  it.each([
    ['naming no turn', null],
    ['with an empty turn name', ''],
  ])('a completion %s ends the turn out', async (_name, turnId) => {
    await chatWith({ turns: [[{ say: 'Done', id: 'm1' }, { notify: 'turn/completed', params: { turnId }, noCompletion: true }]] });
    await useAgentStream.getState().sendUserMessage('go');
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')?.text).toBe('Done'), WAIT);
    await turnDone();
  });

  it.each([
    ['while nothing runs', false, []],
    ['while a turn runs', true, ['Connection lost: turn interrupted. Reconnecting…']],
  ])('a socket closed %s leaves the chat disconnected, with the lost line only for a turn cut short', async (_name, running, lines) => {
    await chatWith({ turns: [running ? [{ say: 'Working', id: 'm1' }, { waitFor: 'go/never' }] : [{ say: 'Done', id: 'm1' }]] });
    await useAgentStream.getState().sendUserMessage('go');
    await vi.waitFor(() => expect(items().find((i) => i.id === 'm1')).toBeDefined(), WAIT);
    if (!running) await turnDone();
    expect(useAgentStream.getState().connected).toBe(true);
    const closed = deferred<void>();
    const off = appServerClient.on((event) => {
      if (event.method === 'connection/closed') closed.resolve();
    });
    try {
      appServerClient.ws!.close();
      await closed.promise;
    } finally {
      off();
    }
    expect(useAgentStream.getState()).toMatchObject({ connected: false, turnRunning: false });
    expect(items().filter((i) => i.kind === 'error').map((i) => i.text)).toEqual(lines);
  });
});

describe('getting the conversation ready', () => {
  const threadsOfTurns = (a: FakeAgent) => methods(a, 'turn/start').map((f) => (f.params as { threadId?: unknown }).threadId);
  const echoed = (...words: string[]) => vi.waitFor(() => expect(words.filter((w) => items().some((i) => i.text === `echo: ${w}`))).toEqual(words), WAIT);

  it.each([
    ['two messages, one after the other', 1, 0, async () => {
      await useAgentStream.getState().sendUserMessage('one');
      await echoed('one');
      await turnDone();
      await useAgentStream.getState().sendUserMessage('two');
      await echoed('two');
    }],
    ['two messages sent at once', 1, 0, async () => {
      const first = useAgentStream.getState().sendUserMessage('one');
      await useAgentStream.getState().sendUserMessage('two');
      await first;
      await echoed('one', 'two');
    }],
    ['a conversation opened from its stored copy, then a message', 0, 1, async () => {
      const id = useSessions.getState().currentId!;
      useSessions.getState().setThreadId(id, 'thread-7');
      storedMessages = [{ seq: 1, role: 'user', content: 'earlier' }, { seq: 2, role: 'assistant', content: 'Earlier answer.' }];
      await useAgentStream.getState().resumeThread('thread-7');
      await useAgentStream.getState().sendUserMessage('two');
      await echoed('two');
    }],
  ])('keeps its one thread on the agent: %s', async (_name, started, resumed, act) => {
    const a = await chatWith({});
    await act();
    await turnDone();
    expect(methods(a, 'thread/start')).toHaveLength(started);
    expect(methods(a, 'thread/resume')).toHaveLength(resumed);
    const thread = useSessions.getState().sessions[0]!.threadId;
    expect(thread).toBeTruthy();
    expect(new Set(threadsOfTurns(a))).toEqual(new Set([thread]));
  });

  it('answers a message sent with no conversation open', async () => {
    // The chat opens no conversation while no exchange account is connected.
    const a = await chatWith({});
    useSessions.setState({ sessions: [], currentId: null });
    await useAgentStream.getState().sendUserMessage('hello');
    expect(items().filter((i) => i.kind === 'error')).toEqual([]);
    await echoed('hello');
    await turnDone();
    expect(methods(a, 'thread/start')).toHaveLength(1);
  });

  it('shows the connection error while the agent cannot be started, and clears it once the agent answers', async () => {
    let starting = false;
    let url = '';
    const a = await chatWith({}, {
      start_app_server: () => {
        if (!starting) throw new Error('agent did not start');
        return { url };
      },
    });
    url = a.url;
    const connection = () => {
      const { error, connected } = useAgentStream.getState();
      return { error, connected };
    };
    await useAgentStream.getState().sendUserMessage('one');
    expect(connection()).toEqual({ error: expect.stringContaining('agent did not start'), connected: false });
    expect(items().at(-1)).toMatchObject({ kind: 'error', meta: 'send_error' });

    starting = true;
    await useAgentStream.getState().sendUserMessage('two');
    await echoed('two');
    await turnDone();
    expect(connection()).toEqual({ error: null, connected: true });
  });

  // Sent while its conversation was still getting ready, a message is either sent or the user hears
  // of it: a switch gives its text back to its conversation's message box; Stop leaves it above
  // "Interrupted"; the next user hears nothing of the previous one's words.
  it.each([
    ['another conversation opened', () => void useSessions.getState().newSession('Other'), true],
    ['Stop', () => void useAgentStream.getState().interrupt(), false],
    ['a change of user', () => resetUserStores(), false],
  ])('tells of a message that never left: %s', async (_name, leave, givenBack) => {
    const { agent: a, release, sendHeld } = await chatHeldAtStart();
    const conversation = useSessions.getState().currentId!;
    useToasts.setState({ toasts: [] });
    useUnsentDrafts.setState({ drafts: {} });
    const { sent } = await sendHeld('buy 1 BTC');
    leave();
    release();
    await sent;
    await settle();
    expect(methods(a, 'turn/start').filter((f) => JSON.stringify(f.params).includes('buy 1 BTC'))).toEqual([]);
    expect({
      drafts: useUnsentDrafts.getState().drafts,
      toasts: useToasts.getState().toasts.map((t) => t.title),
    }).toEqual(givenBack
      ? { drafts: { [conversation]: 'buy 1 BTC' }, toasts: [expect.stringContaining('Your message was not sent')] }
      : { drafts: {}, toasts: [] });
  });

  it('closes a thread started for a conversation left meanwhile, and keeps it neither as the client\'s nor as a conversation\'s', async () => {
    const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    const held: Array<() => void> = [];
    try {
      await new Promise<void>((resolve) => wss.once('listening', () => resolve()));
      const url = `ws://127.0.0.1:${(wss.address() as { port: number }).port}`;
      const state = createAgentState();
      const scenario = { holdAnswers: ['thread/start'] };
      const frames: Array<Record<string, unknown>> = [];
      wss.on('connection', (socket) => serveAgent(socket, {
        state, scenario: () => scenario, record: (f: Record<string, unknown>) => frames.push(f), hold: () => new Promise<void>((go) => held.push(go)),
      } as never));
      localStorage.setItem('orbeline.cloud-agent', 'off');
      installFakeShell({ start_app_server: () => ({ url }), api_get: () => ({ tools: [] }), read_rollout_items: () => [] });
      const releaseAll = () => {
        for (const go of held.splice(0)) go();
      };
      const first = useSessions.getState().newSession('First');
      const sent = useAgentStream.getState().sendUserMessage('hello');
      await vi.waitFor(() => expect(frames.filter((f) => f.method === 'thread/start')).toHaveLength(1), WAIT);
      const second = useSessions.getState().newSession('Second');
      scenario.holdAnswers = [];
      releaseAll();
      await sent;
      await useAgentStream.getState().sendUserMessage('again');
      await vi.waitFor(() => expect(items().some((i) => i.text === 'echo: again')).toBe(true), WAIT);
      const own = useSessions.getState().sessions.find((s) => s.id === second)?.threadId;
      const closed = new Set(frames.filter((f) => f.method === 'thread/close').map((f) => (f.params as { threadId?: unknown }).threadId));
      const started = Array.from({ length: state.threads }, (_, i) => `thread-${i + 1}`);
      // Every thread the agent started is the second conversation's, the warm one, or closed: none
      // is the first conversation's, whose turn never went out.
      expect({
        first: useSessions.getState().sessions.find((s) => s.id === first)?.threadId ?? null,
        client: appServerClient.threadId,
        turns: frames.filter((f) => f.method === 'turn/start').map((f) => (f.params as { threadId?: unknown }).threadId),
        kept: started.filter((t) => t !== own && t !== appServerClient.warmThreadId && !closed.has(t)),
      }).toEqual({ first: null, client: own, turns: [own], kept: [] });
    } finally {
      for (const go of held.splice(0)) go();
      for (const client of wss.clients) client.terminate();
      await new Promise<void>((resolve) => wss.close(() => resolve()));
    }
  });

  it('leaves no error and no second thread behind when the conversation is left while it gets ready', async () => {
    const { agent: a, release, sendHeld } = await chatHeldAtStart();
    const { sent: left } = await sendHeld('in the first');
    useSessions.getState().newSession('Other');
    const first = useAgentStream.getState().sendUserMessage('one');
    await left;
    await settle();
    // What the left conversation's start leaves behind must not let the next message start a thread of its own.
    const second = useAgentStream.getState().sendUserMessage('two');
    release();
    await Promise.all([first, second]);
    await echoed('one', 'two');
    await turnDone();
    expect(useAgentStream.getState().error).toBeNull();
    expect(methods(a, 'thread/start')).toHaveLength(1);
    expect(items().map((i) => i.text)).not.toContain('in the first');
  });
});

describe('the list', () => {
  it('keeps the newest 500 items; merging into an item never drops one', () => {
    const store = useAgentStream.getState();
    for (let i = 1; i <= MAX_STREAM_ITEMS; i += 1) store.pushItem({ id: `x-${i}`, kind: 'system', text: String(i) });
    store.pushItem({ id: 'x-1', text: 'merged' });
    expect(items()).toHaveLength(500);
    expect(items()[0]).toMatchObject({ id: 'x-1', text: 'merged' });
    store.pushItem({ id: 'x-501', kind: 'system', text: '501' });
    expect(items()).toHaveLength(500);
    expect(items()[0]!.id).toBe('x-2');
    expect(items().at(-1)!.timestamp).toEqual(expect.any(Number));
  });
});

describe('the model picker', () => {
  it('changes the open conversation\'s model, and says when its Sentinel follows', () => {
    const id = useSessions.getState().newSession('Watched');
    useSessions.getState().markSessionHasSentinel(id);
    const other = useModelStore.getState().slug === 'model-b' ? 'model-a' : 'model-b';
    useModelStore.getState().setSlug(other);
    expect(useSessions.getState().sessions.find((s) => s.id === id)!.model).toBe(other);
    expect(items().find((i) => i.id.startsWith('sentinel-model-'))!.text).toBe(`Didizaza Duvizeze uses ${other} from its next scan.`);
  });
});

describe('history', () => {
  const h = (kind: 'user' | 'agent' | 'tool_call' | 'reasoning', text: string, extra: Record<string, unknown> = {}) => ({ kind, text, ...extra });
  const plan = (title: string) => `Plan:\n<plan_proposal>{"title":"${title}"}</plan_proposal>`;
  const view = (list: StreamItem[]) => list.map((i) => [i.id, i.kind, i.text, i.resolvedState].filter((x) => x !== undefined));

  it.each([
    [
      'check markers and the Sentinel lines',
      [h('user', 'You are operating in AUTO MODE. This is check #4.'), h('user', 'PERIODIC SENTINEL SCAN now'), h('user', '[SYSTEM: Didizaza Duvizeze has been armed for you]'), h('user', 'You are operating in INSOMNIA mode')],
      undefined,
      [['hist-0-check', 'system', 'Check #4'], ['hist-2-sys', 'system', 'Didizaza Duvizeze is on'], ['hist-3-check', 'system', 'Check']],
    ],
    [
      'a plan accepted by the answer, an earlier plan revised',
      [h('agent', plan('One')), h('agent', plan('Two')), h('user', 'APPROVED: execute the plan now.'), h('tool_call', '{"ok":true}', { meta: 'place_order' })],
      undefined,
      [['hist-0', 'agent', 'Plan:'], ['hist-0-plan', 'plan_proposal', 'One', 'revised'], ['hist-1', 'agent', 'Plan:'], ['hist-1-plan', 'plan_proposal', 'Two', 'accepted'],
        ['hist-2', 'user', 'Plan approved ✓'], ['hist-3', 'tool_call', '{"ok":true}']],
    ],
    [
      'a rejected run proposal and a Sentinel proposal of a Sentinel conversation',
      [h('agent', '<auto_mode_proposal>{"goal_summary":"Grow"}</auto_mode_proposal>'), h('agent', '<sentinel_proposal>{"scouting_directive":"Watch"}</sentinel_proposal>'), h('user', 'REJECTED')],
      { hasSentinel: true },
      [['hist-0-ins', 'insomnia_proposal', 'Grow', 'rejected'], ['hist-1-sentinel', 'sentinel_proposal', 'Watch', 'accepted'], ['hist-2', 'user', 'Plan rejected']],
    ],
    [
      'an interrupted turn: what followed the stop is hidden up to the next message',
      [h('user', 'a'), h('agent', 'b'), h('reasoning', 'c'), h('agent', 'd'), h('tool_call', 'e', { meta: 'x' }), h('user', 'f'), h('agent', 'g')],
      { interrupted_item_count: 3 },
      [['hist-0', 'user', 'a'], ['hist-1', 'agent', 'b'], ['hist-2', 'reasoning', 'c'], ['hist-interrupted', 'system', 'Interrupted'], ['hist-5', 'user', 'f'], ['hist-6', 'agent', 'g']],
    ],
  ])('%s', (_name, history, session, expected) => {
    const s = session ? ({ id: 's', threadId: 'T', title: '', created_ms: 0, last_active_ms: 0, turns: 0, mode: 'paper', exchange: '', ...session } as Session) : undefined;
    expect(view(buildHistoryItems(history, s))).toEqual(expected);
  });

  it('loads stored messages in order, drops repeats and never applies interface actions', async () => {
    const a = await chatWith({});
    storedMessages = [
      { seq: 3, role: 'assistant', content: 'Done.' },
      { seq: 1, role: 'user', content: 'Hi', image_urls: ['https://x/p.png'] },
      { seq: 2, role: 'tool', tool_name: 'set_theme', content: { ok: true } },
      { seq: 4, role: 'assistant', content: 'Done.' },
      { seq: 5, role: 'reasoning', content: null },
    ];
    await useAgentStream.getState().resumeThread('thread/9');
    expect(items().map((i) => [i.kind, i.text, i.meta ?? null, i.historical ?? false])).toEqual([
      ['user', 'Hi', null, true],
      ['tool_call', '{"ok":true}', 'set_theme', true],
      ['agent', 'Done.', null, true],
    ]);
    expect(items()[0]!.images).toEqual(['https://x/p.png']);
    expect(useAgentStream.getState()).toMatchObject({ connected: true, historyLoading: false, historyError: null });
    expect(appServerClient.threadId).toBe('thread/9');
    expect(shell.calls.find((c) => String(c.args?.path).startsWith('/state/threads/'))!.args).toEqual({ path: '/state/threads/thread%2F9/messages' });
    expect(methods(a, 'thread/resume')).toHaveLength(0);
  });

  it("shows the user's own message once while the turn runs and again when the conversation is opened later", async () => {
    // The copy of each conversation the program keeps on the backend, as the fake backend keeps it.
    const kept = new Map<string, unknown[]>();
    const threadOf = (path: unknown) => /^\/state\/threads\/([^/]+)\/messages$/.exec(String(path))?.[1];
    await chatWith({ replies: [{ match: 'first', steps: [{ say: 'Reply in the first.' }] }, { match: 'second', steps: [{ say: 'Reply in the second.' }] }] }, {
      api_get: (args) => {
        const thread = threadOf(args?.path);
        return thread ? { messages: kept.get(thread) ?? [] } : { ok: true, threads: [], has_more: false, tools: [] };
      },
      api_post: (args) => {
        const thread = threadOf(args?.path);
        const body = args?.body as { messages?: unknown[] } | undefined;
        if (thread) kept.set(thread, [...(kept.get(thread) ?? []), ...(body?.messages ?? [])]);
        return { ok: true };
      },
    });
    useAuthStore.setState({ session: { email: 'a@orbeline.test', name: 'A', picture: null, expires_at_unix: 4e9, expires_in_seconds: 1e5 } });
    wireCloudSync();
    try {
      const shown = () => items().filter((i) => i.kind === 'user' || i.kind === 'agent').map((i) => [i.kind, i.text]);
      const first = useSessions.getState().currentId!;
      await useAgentStream.getState().sendUserMessage('Open the first conversation');
      await turnDone();
      await vi.waitFor(() => expect(kept.size).toBe(1), WAIT);
      expect(shown()).toEqual([['user', 'Open the first conversation'], ['agent', 'Reply in the first.']]);
      const second = useSessions.getState().newSession('Other');
      await useAgentStream.getState().sendUserMessage('Now the second conversation');
      await turnDone();
      await vi.waitFor(() => expect(kept.size).toBe(2), WAIT);

      for (const [id, asked, answered] of [[first, 'Open the first conversation', 'Reply in the first.'], [second, 'Now the second conversation', 'Reply in the second.']]) {
        useSessions.getState().selectSession(id!);
        await useAgentStream.getState().resumeThread(useSessions.getState().sessions.find((s) => s.id === id)!.threadId!);
        expect(shown()).toEqual([['user', asked], ['agent', answered]]);
      }
    } finally {
      unwireCloudSyncForTests();
      useAuthStore.setState({ session: null });
    }
  });

  it("never takes a proposal the user typed for one of the agent's", async () => {
    await chatWith({ turns: [[{ say: 'Noted.', id: 'm1' }]] });
    const typed = 'Like this? <plan_proposal>{"title":"Buy 10 BTC"}</plan_proposal>';
    await useAgentStream.getState().sendUserMessage(typed);
    await vi.waitFor(() => expect(items().some((i) => i.id === 'm1')).toBe(true), WAIT);
    await turnDone();
    expect(items().map((i) => i.kind)).toEqual(['user', 'agent']);
  });
});
