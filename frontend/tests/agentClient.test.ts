import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountScope, AgentSocket, SocketFactory } from '../src/agent/appServerClient';
import { startFakeAgent, ManualClock, nodeSockets, settle, type FakeAgent } from './support/fakeAgent';
import { startFakeBackend, type FakeBackend } from './support/fakeBackend';
import { installFakeShell } from './support/fakeShell';
import { FakeSocket } from './support/fakeSocket';
import { WAIT } from './support/wait';

type ClientModule = typeof import('../src/agent/appServerClient');
let mod: ClientModule;
let trading: typeof import('../src/core/tradingState');
let userChange: typeof import('../src/core/userChange');
let models: typeof import('../src/account/models');
let backend: FakeBackend;
const agents: FakeAgent[] = [];
const clients: Array<InstanceType<ClientModule['AppServerClient']>> = [];

beforeAll(async () => {
  backend = await startFakeBackend();
  window.__ORBELINE_CONFIG__ = { apiBase: backend.url };
  vi.resetModules();
  mod = await import('../src/agent/appServerClient');
  trading = await import('../src/core/tradingState');
  userChange = await import('../src/core/userChange');
  models = await import('../src/account/models');
});

afterAll(async () => {
  delete window.__ORBELINE_CONFIG__;
  await backend.close();
});

beforeEach(() => {
  trading.useTradingState.setState({ activeExchange: 'binance', activeExchangeAccountId: '', paperMode: true });
});

afterEach(() => {
  clients.splice(0).forEach((c) => c.shutdown());
  agents.splice(0).forEach((a) => a.stop());
});

function client(factory: SocketFactory = nodeSockets, clock?: ManualClock) {
  const c = new mod.AppServerClient(factory, clock);
  clients.push(c);
  return c;
}

async function fakeAgent(scenario: Record<string, unknown> = {}) {
  const agent = await startFakeAgent(scenario);
  agents.push(agent);
  return agent;
}

/** The local road of the desktop: the shell starts the fake agent server. */
function desktopShell(agent: FakeAgent, handlers: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {}) {
  localStorage.setItem('orbeline.cloud-agent', 'off');
  return installFakeShell({ start_app_server: () => ({ url: agent.url }), api_get: () => ({ tools: [] }), ...handlers });
}

function sentBy(agent: FakeAgent, method: string) {
  return agent.frames().filter((f) => f.method === method);
}

/** Sockets the client creates, driven by the test. */
function fakeSockets(clock?: ManualClock) {
  const sockets: FakeSocket[] = [];
  const created: number[] = [];
  const factory: SocketFactory = (url, protocols) => {
    const s = new FakeSocket(url, protocols);
    sockets.push(s);
    created.push(clock?.now() ?? 0);
    return s as unknown as AgentSocket;
  };
  return { sockets, created, factory };
}

async function greet(s: FakeSocket, result: unknown = {}) {
  s.open();
  await settle();
  const init = s.frames().find((f) => (f as { method?: string }).method === 'initialize') as { id: number };
  s.receive({ id: init.id, result });
  await settle();
}

describe('the local road', () => {
  it.each([
    ['a harness agent', true],
    ['a plain agent', false],
  ])('performs the handshake and starts turns for %s', async (_name, harness) => {
    const agent = await fakeAgent({ harness });
    desktopShell(agent);
    const c = client();
    const events: Array<{ method: string; params?: unknown }> = [];
    c.on((e) => events.push(e));
    await c.ensureReady();
    expect(c.state).toBe('ready');
    expect(c.transportMode).toBe('local');
    const statuses = events.filter((e) => e.method === 'mcpServer/startupStatus/updated').map((e) => e.params);
    expect(statuses).toEqual(harness
      ? ['market-data', 'technical-analysis', 'research', 'journal', 'memory', 'risk', 'broker', 'compute'].map((name) => ({ name, status: 'ready' }))
      : []);
    await vi.waitFor(() => expect(sentBy(agent, 'initialized')).toHaveLength(1), WAIT);
    expect(sentBy(agent, 'initialize')[0]!.params).toEqual({
      clientInfo: { name: 'orbeline_gui', title: 'Orbeline Desktop', version: '0.0.1' }, capabilities: { experimentalApi: true },
    });

    const threadId = await c.startThread();
    await c.startTurn('hi', ['data:image/png;base64,AA']);
    await vi.waitFor(() => expect(events.some((e) => e.method === 'turn/completed')).toBe(true), WAIT);
    const params = sentBy(agent, 'turn/start')[0]!.params as Record<string, unknown>;
    const base = { threadId, input: [{ type: 'image', url: 'data:image/png;base64,AA' }, { type: 'text', text: 'hi' }], model: expect.any(String), language: 'en' };
    expect(params).toEqual(harness
      ? { ...base, exchange: 'binance', cash_mode: 'test', god_mode: false, appActions: [...mod.APP_ACTIONS], appActionReports: true }
      : base);
    // Nothing to send is no turn.
    await c.startTurn('', []);
    expect(sentBy(agent, 'turn/start')).toHaveLength(1);
  });

  it('ignores malformed frames and answers to unknown ids, and answers the agent only on an open socket', async () => {
    const agent = await fakeAgent({
      turns: [[
        { raw: 'not json' }, { binary: 'bytes' }, { raw: '{"id": 999, "result": {}}' }, { raw: '{"id": 7}' }, { raw: '[1,2]' },
        { request: 'mcpServer/elicitation/request', params: { message: 'run tool "x"' } },
        { say: 'still here' },
      ]],
    });
    desktopShell(agent);
    const c = client();
    const events: Array<{ method: string; _rpcId?: unknown }> = [];
    c.on((e) => events.push(e));
    c.on(() => {
      throw new Error('a failing listener');
    });
    await c.startThread();
    await c.startTurn('go');
    await vi.waitFor(() => expect(events.some((e) => e.method === 'mcpServer/elicitation/request')).toBe(true), WAIT);
    const request = events.find((e) => e.method === 'mcpServer/elicitation/request')!;
    expect(c.respondToElicitation(request._rpcId as string, 'decline', null, (request as { _connection?: number })._connection)).toBe(true);
    await vi.waitFor(() => expect(events.some((e) => e.method === 'turn/completed')).toBe(true), WAIT);
    expect(events.map((e) => e.method).filter((m) => !m.startsWith('mcpServer/startup'))).toEqual([
      'turn/started', 'item/started', 'item/completed', 'mcpServer/elicitation/request', 'item/started', 'item/agentMessage/delta', 'item/completed', 'turn/completed',
    ]);
    expect(c.state).toBe('ready');
    expect(await c.send('ping')).toEqual({});
    await vi.waitFor(() => expect(agent.frames().some((f) => f.id === request._rpcId)).toBe(true), WAIT);
    expect(agent.frames().find((f) => f.id === request._rpcId)!.result).toEqual({ action: 'decline', content: null });

    const { sockets, factory } = fakeSockets();
    const closed = client(factory);
    localStorage.setItem('orbeline.cloud-agent', 'off');
    expect(closed.respondToElicitation(1, 'accept')).toBe(false);
    expect(closed.dismissUserInput({ rpcId: 2, connection: 1 })).toBe(false);
    void closed.ensureReady().catch(() => undefined);
    await settle();
    await greet(sockets[0]!);
    const connection = closed.connection;
    // An answer that names no socket, or another, is never written.
    expect([
      closed.respondToUserInput({ rpcId: 3 }, { q: 'Yes' }),
      closed.dismissUserInput({ rpcId: 3, connection: connection + 1 }),
      closed.respondToPermissions({ rpcId: 4 }, { network: true }, 'session'),
    ]).toEqual([false, false, false]);
    expect(closed.respondToUserInput({ rpcId: 3, connection }, { q: ' Yes ' })).toBe(true);
    expect(closed.respondToPermissions({ rpcId: 4, connection }, { network: true }, 'session')).toBe(true);
    expect(sockets[0]!.frames().slice(-2)).toEqual([
      { id: 3, result: { answers: { q: { answers: ['Yes'] } } } },
      { id: 4, result: { permissions: { network: { allowed: [] } }, scope: 'session' } },
    ]);
  });

  it('adopts a warm thread only for its own scope', async () => {
    const agent = await fakeAgent();
    desktopShell(agent);
    const c = client();
    await c.ensureReady();
    await c.prewarmThread();
    const warm = c.warmThreadId;
    expect(warm).toBeTruthy();
    expect(await c.startThread()).toBe(warm);
    expect(sentBy(agent, 'thread/start')).toHaveLength(1);
    // A thread started here needs no resume before its first turn.
    expect(c.isThreadConnected).toBe(true);

    await c.prewarmThread();
    const paperWarm = c.warmThreadId!;
    const live = await c.startThread({ paperMode: false });
    expect(live).not.toBe(paperWarm);
    expect(c.isThreadConnected).toBe(true);
    await vi.waitFor(() => expect(sentBy(agent, 'thread/close').map((f) => f.params)).toContainEqual({ threadId: paperWarm }), WAIT);
    expect(sentBy(agent, 'thread/start')).toHaveLength(3);
  });

  it('sends each turn with its conversation\'s account, mode and model, and the guards in force', async () => {
    const agent = await fakeAgent({ harness: true });
    desktopShell(agent);
    const c = client();
    const own = new Map<string, string>();
    const recorded: Array<[string, string]> = [];
    c.useConversations({
      scopeOfThread: () => null, currentScope: () => null, currentModel: () => null,
      modelOfThread: (thread) => own.get(thread) ?? null,
      setModelOfThread: (thread, model) => recorded.push([thread, model]),
    });
    const thread = await c.startThread();
    const picker = models.useModelStore.getState().slug;
    const godMode = trading.useTradingState.getState().godMode;
    const cases: Array<[string, AccountScope | undefined, () => void, Record<string, unknown>, Array<[string, string]>]> = [
      ['a paper account, the picker\'s model kept for the thread', undefined, () => undefined,
        { exchange: 'binance', cash_mode: 'test', god_mode: false, model: picker }, [[thread, picker]]],
      ['a live account', { exchange: 'okx', paperMode: false, accountId: 'acc-2' }, () => own.set(thread, 'own-model'),
        { exchange: 'okx', cash_mode: 'live', accountId: 'acc-2', god_mode: false, model: 'own-model' }, []],
      ['no exchange at all', undefined, () => trading.useTradingState.setState({ activeExchange: '' }),
        { cash_mode: 'test', god_mode: false, model: 'own-model' }, []],
      ['God State on', undefined, () => trading.useTradingState.setState({ godMode: { ...godMode, active: true } }),
        { exchange: 'binance', cash_mode: 'test', god_mode: true, model: 'own-model' }, []],
      ['approvals held by a live run', undefined, () => c.holdApprovals(() => true),
        { exchange: 'binance', cash_mode: 'test', god_mode: false, model: 'own-model', approvalPolicy: 'on-request' }, []],
    ];
    const keys = ['exchange', 'cash_mode', 'accountId', 'god_mode', 'model', 'approvalPolicy'];
    for (const [name, scope, setup, expected, kept] of cases) {
      trading.useTradingState.setState({ activeExchange: 'binance', godMode });
      recorded.length = 0;
      setup();
      await c.startTurn('go', undefined, thread, scope);
      const params = sentBy(agent, 'turn/start').at(-1)!.params as Record<string, unknown>;
      expect({ name, input: params.input, ...Object.fromEntries(keys.map((k) => [k, params[k]])), kept: [...recorded] })
        .toEqual({ name, input: [{ type: 'text', text: 'go' }], ...Object.fromEntries(keys.map((k) => [k, expected[k]])), kept });
    }
  });

  it('offers only well-named tools, refuses others without the backend, and runs a call in its thread\'s scope', async () => {
    const posts: unknown[] = [];
    const agent = await fakeAgent({
      turns: [[
        { request: 'item/tool/call', params: { tool: 'mcp_secret', arguments: {} } },
        { request: 'item/tool/call', params: { tool: 'my_tool', arguments: { n: 1 } } },
        { request: 'app/action', params: { action: 'open_modal', payload: { modal: 'settings' }, callId: 'c1' } },
      ]],
    });
    desktopShell(agent, {
      api_get: () => ({ tools: [
        { name: 'my_tool', params_schema: { properties: { n: {}, m: {} } } },
        { name: 'described', description: 'Does it.' },
        ...['mcp_x', 'Upper', 'has-hyphen', 'a', `t${'x'.repeat(41)}`, 42].map((name) => ({ name })),
      ] }),
      api_post: (args) => {
        posts.push(args);
        return { ok: true, result: { done: true } };
      },
    });
    expect(await mod.loadDynamicTools()).toEqual([
      { name: 'my_tool', description: 'Your created tool "my_tool". Args: n, m.', inputSchema: { type: 'object', additionalProperties: true }, deferLoading: false },
      { name: 'described', description: 'Does it.', inputSchema: { type: 'object', additionalProperties: true }, deferLoading: false },
    ]);
    const c = client();
    await c.startThread(); // paper binance
    trading.useTradingState.setState({ activeExchange: 'okx', paperMode: false });
    await c.startTurn('go');
    await vi.waitFor(() => expect(agent.frames().filter((f) => String(f.id).startsWith('agent-'))).toHaveLength(3), WAIT);
    const answers = agent.frames().filter((f) => String(f.id).startsWith('agent-')).map((f) => f.result);
    expect(answers).toEqual([
      { contentItems: [{ type: 'inputText', text: 'Error: tool not offered' }], success: false },
      { contentItems: [{ type: 'inputText', text: '{"done":true}' }], success: true },
      { applied: false, detail: expect.any(String) },
    ]);
    expect(posts).toEqual([{ path: '/tools/my_tool/call', body: { args: { n: 1 }, exchange: 'binance', testnet: true } }]);
  });
});

describe('the cloud road', () => {
  it('never opens a socket with a ticket fetched for a user who has left meanwhile', async () => {
    localStorage.removeItem('orbeline.cloud-agent');
    let answer: ((value: unknown) => void) | null = null;
    installFakeShell({
      api_get: (args) => (String(args?.path).startsWith('/agent/ticket') ? new Promise((resolve) => (answer = resolve)) : { tools: [] }),
    });
    const { sockets, factory } = fakeSockets();
    const c = client(factory);
    const ready = c.ensureReady();
    await vi.waitFor(() => expect(answer).not.toBeNull(), WAIT);
    // The user changes while the ticket is on its way, as the sign-out's reset does it.
    c.shutdown();
    userChange.resetUserStores();
    let outcome = 'pending';
    ready.then(() => (outcome = 'ready'), () => (outcome = 'refused'));
    answer!({ ticket: 'ticket-of-the-previous-user' });
    await vi.waitFor(() => expect(sockets.length > 0 || outcome !== 'pending').toBe(true), WAIT);
    expect(sockets.map((s) => s.protocols)).toEqual([]);
    expect(outcome).toBe('refused');
  });

  it('opens /agent with a fresh ticket and the account in the address', async () => {
    backend.scenario({ agent: { harness: true } });
    localStorage.setItem('orbeline.auth-token', 'tok-1');
    trading.useTradingState.setState({ activeExchange: 'okx', activeExchangeAccountId: 'acc/1', paperMode: false });
    const c = client();
    await c.ensureReady();
    expect(c.transportMode).toBe('cloud');
    const open = backend.requests().find((r) => r.kind === 'ws-open' && r.path === '/agent')!;
    expect(open.query).toMatchObject({ exchange: 'okx', cash_mode: 'live', account_id: 'acc/1', client: 'web' });
    const ticket = backend.requests().find((r) => r.path === '/agent/ticket')!;
    expect(ticket.headers?.authorization).toBe('Bearer tok-1');
    await mod.prewarmCloudAgent();
    expect(backend.requests().find((r) => r.path === '/agent/prewarm')?.query).toEqual({ exchange: 'okx', cash_mode: 'live' });
  });

  it('keeps its socket and the turn on it when the account set again is its own, and reopens for another account', async () => {
    localStorage.removeItem('orbeline.cloud-agent');
    backend.scenario({ agent: { turns: [[{ say: 'first' }, { waitFor: 'test/go-on' }, { say: 'second' }]] } });
    localStorage.setItem('orbeline.auth-token', 'tok-1');
    trading.useTradingState.setState({ activeExchange: 'okx', activeExchangeAccountId: 'p1', paperMode: true });
    const clock = new ManualClock();
    const c = client(nodeSockets, clock);
    const events: Array<{ method: string; params?: unknown }> = [];
    c.on((e) => events.push(e));
    const said = () => events
      .filter((e) => e.method === 'item/completed' && (e.params as { item: { type: string } }).item.type === 'agentMessage')
      .map((e) => (e.params as { item: { text: string } }).item.text);
    const closed = () => events.filter((e) => e.method === 'connection/closed').length;
    await c.ensureReady();
    await c.startThread();
    await c.startTurn('go', []);
    await vi.waitFor(() => expect(said()).toEqual(['first']), WAIT);
    // The account list comes in at start and sets the same account active again.
    await c.refreshMcpServers();
    c.notify('test/go-on', {});
    await vi.waitFor(() => expect(events.some((e) => e.method === 'turn/completed')).toBe(true), WAIT);
    expect(said()).toEqual(['first', 'second']);
    expect(closed()).toBe(0);

    trading.useTradingState.setState({ activeExchangeAccountId: 'p2' });
    await c.refreshMcpServers();
    await vi.waitFor(() => expect(closed()).toBe(1), WAIT);
    await clock.advance(1000);
    await vi.waitFor(() => expect(backend.requests().filter((r) => r.kind === 'ws-open' && r.path === '/agent').map((r) => r.query?.account_id)).toEqual(['p1', 'p2']), WAIT);
  });

  it('replaces a resume that does not answer in 12 s by a new thread carrying the last 12,000 characters', async () => {
    const long = `${'a'.repeat(20_000)}END`;
    backend.scenario({
      agent: {
        resume: 'missing',
        threadMessages: { 'old/1': [
          { role: 'user', content: '  short  ' }, { role: 'assistant', content: long }, { role: 'tool', content: 'skip me please' },
          { role: 'user', content: 'What next then?' },
        ] },
      },
    });
    const clock = new ManualClock();
    const c = client(nodeSockets, clock);
    await c.ensureReady();
    const resumed = c.connectThread('old/1');
    await vi.waitFor(() => expect(backend.requests().some((r) => (r.message as { method?: string })?.method === 'thread/resume')).toBe(true), WAIT);
    await clock.advance(11_999);
    expect(c.threadId).toBeNull();
    await clock.advance(1);
    expect(await resumed).toEqual([]);
    const start = backend.requests().map((r) => r.message as { method?: string; params?: Record<string, unknown> }).find((m) => m?.method === 'thread/start')!;
    const instructions = start.params!.baseInstructions as string;
    const transcript = instructions.slice(instructions.indexOf('…(earlier turns omitted)…'));
    expect(transcript.length).toBe('…(earlier turns omitted)…\n'.length + 12_000);
    expect(transcript.endsWith('END\nUser: What next then?')).toBe(true);
    expect(instructions).toContain('## Prior conversation (resumed)');
    expect(start.params).toMatchObject({ ephemeral: false, config: { 'features.multi_agent': true } });
    expect(c.threadId).toMatch(/^thread-/);
    expect(mod.cutTranscript('x'.repeat(12_000))).toBe('x'.repeat(12_000));
  });
});

describe('a start cut short by a user change', () => {
  // The first start waits to try again when the user changes; the next user's start opens its socket
  // and sends its handshake. Waking, the first start must leave that socket alone: closed, its
  // handshake would never be answered and every send would wait on it for good.
  it.each([
    ['the cloud road, waiting for a ticket', 'cloud', 1500],
    ['the local road, waiting to open again', 'local', 500],
  ])('%s: the stale start stops and the next start completes', async (_name, road, wait) => {
    const clock = new ManualClock();
    const { sockets, factory } = fakeSockets(clock);
    let refuse = true;
    if (road === 'cloud') {
      localStorage.removeItem('orbeline.cloud-agent');
      installFakeShell({
        api_get: (args) => {
          if (!String(args?.path).startsWith('/agent/ticket')) return { tools: [] };
          if (refuse) throw 'signed out';
          return { ticket: 'ticket' };
        },
      });
    } else {
      localStorage.setItem('orbeline.cloud-agent', 'off');
    }
    const c = client(factory, clock);
    const first = c.ensureReady();
    first.catch(() => undefined);
    await settle();
    if (road === 'local') sockets[0]!.drop();
    await settle();
    expect(clock.pending()).toContain(wait);

    c.shutdown();
    userChange.resetUserStores();
    refuse = false;
    const next = c.ensureReady();
    await settle();
    const mine = sockets.at(-1)!;
    mine.open();
    await settle();
    expect(mine.frames()).toMatchObject([{ method: 'initialize' }]);

    await clock.advance(wait);
    await settle();
    expect(sockets.at(-1)).toBe(mine);
    expect(mine.closed).toBe(false);
    await expect(first).rejects.toThrow();
    const init = mine.frames()[0] as { id: number };
    mine.receive({ id: init.id, result: {} });
    await expect(next).resolves.toBeUndefined();
    expect(c.state).toBe('ready');
  });
});

describe('a reconnect cut short by a user change', () => {
  it('leaves the next user\'s connection and its state alone', async () => {
    const clock = new ManualClock();
    const { sockets, factory } = fakeSockets(clock);
    let held: ((answer: unknown) => void) | null = null;
    let hold = false;
    localStorage.setItem('orbeline.cloud-agent', 'off');
    installFakeShell({
      start_app_server: () => (hold ? new Promise((resolve) => (held = resolve)) : { url: 'ws://agent' }),
      api_get: () => ({ tools: [] }),
    });
    const c = client(factory, clock);
    void c.ensureReady();
    await settle();
    await greet(sockets[0]!);
    // The socket drops; the reconnect asks the shell for its server, which answers only later.
    hold = true;
    sockets[0]!.drop();
    await clock.advance(1000);
    await vi.waitFor(() => expect(held).not.toBeNull(), WAIT);

    c.shutdown();
    userChange.resetUserStores();
    hold = false;
    const next = c.ensureReady();
    await settle();
    await greet(sockets.at(-1)!);
    await expect(next).resolves.toBeUndefined();

    held!({ url: 'ws://agent' });
    await settle();
    await clock.advance(60_000);
    expect(sockets).toHaveLength(2);
    expect(c.state).toBe('ready');
  });
});

describe('timing', () => {
  it('tries the cloud ten times with growing waits, announcing each retry, and never falls back to the local agent', async () => {
    const clock = new ManualClock();
    const asked: number[] = [];
    const shell = installFakeShell({
      api_get: () => {
        asked.push(clock.now());
        throw 'offline';
      },
    });
    const c = client(fakeSockets(clock).factory, clock);
    const retries: unknown[] = [];
    c.on((e) => e.method === 'agent/provisioning' && retries.push(e.params));
    const start = c.ensureReady();
    start.catch(() => undefined);
    await clock.advance(100_000);
    await expect(start).rejects.toThrow('cloud_ticket_unavailable');
    expect(asked.slice(1).map((t, i) => t - asked[i]!)).toEqual([1500, 3000, 4500, 6000, 6000, 6000, 6000, 6000, 6000]);
    expect(retries).toEqual(Array(9).fill({ status: 'reconnecting' }));
    expect(c.state).toBe('errored');
    expect(shell.calls.some((call) => call.command === 'start_app_server')).toBe(false);
  });

  it('reconnects after a drop with waits of 1 to 16 s, then gives up until the next request', async () => {
    localStorage.setItem('orbeline.cloud-agent', 'off');
    const clock = new ManualClock();
    const { sockets, created, factory } = fakeSockets(clock);
    const c = client(factory, clock);
    void c.ensureReady();
    await settle();
    expect(sockets[0]!.url).toBe('ws://127.0.0.1:4800');
    await greet(sockets[0]!);
    expect(c.state).toBe('ready');
    sockets[0]!.drop();
    expect(c.state).toBe('reconnecting');
    await expect(c.send('ping')).rejects.toThrow('WebSocket connection not open');
    for (let i = 1; i <= 5; i += 1) {
      await clock.advance(2 ** (i - 1) * 1000);
      expect(sockets).toHaveLength(i + 1);
      sockets[i]!.drop();
    }
    await settle();
    expect(created).toEqual([0, 1000, 3000, 7000, 15_000, 31_000]);
    expect(c.state).toBe('errored');
    await clock.advance(60_000);
    expect(sockets).toHaveLength(6);
    const again = c.send('ping');
    await settle();
    expect(sockets).toHaveLength(7);
    await greet(sockets[6]!);
    const ping = sockets[6]!.frames().at(-1) as { id: number };
    sockets[6]!.receive({ id: ping.id, result: null });
    await expect(again).resolves.toBeNull();
  });

  it.each([
    ['closes a silent socket a minute after its ping', false, true],
    ['keeps a socket that spoke meanwhile', true, false],
  ])('%s', async (_name, speaks, closes) => {
    localStorage.setItem('orbeline.cloud-agent', 'off');
    const clock = new ManualClock();
    const { sockets, factory } = fakeSockets(clock);
    const c = client(factory, clock);
    void c.ensureReady();
    await settle();
    await greet(sockets[0]!);
    await clock.advance(49_000);
    sockets[0]!.receive({ method: 'warning', params: {} });
    await clock.advance(11_000); // 60 s: only 11 s of silence
    expect(sockets[0]!.frames().some((f) => (f as { method?: string }).method === 'ping')).toBe(false);
    await clock.advance(60_000); // 120 s: 71 s of silence
    expect(sockets[0]!.frames().filter((f) => (f as { method?: string }).method === 'ping')).toHaveLength(1);
    if (speaks) {
      await clock.advance(30_000);
      sockets[0]!.receive({ method: 'warning', params: {} });
    }
    await clock.advance(speaks ? 30_000 : 60_000);
    expect(sockets[0]!.closed).toBe(closes);
    if (closes) {
      expect(c.state).toBe('reconnecting');
      expect(clock.pending()[0]).toBe(1000);
    }
  });
});

describe('frames that act', () => {
  async function openClient() {
    const { sockets, factory } = fakeSockets();
    const c = client(factory);
    localStorage.setItem('orbeline.cloud-agent', 'off');
    installFakeShell({ start_app_server: () => ({ url: 'ws://127.0.0.1:9' }), api_get: () => ({ tools: [] }) });
    return { c, sockets };
  }
  const framesOf = (s: FakeSocket, method: string) => (s.frames() as Array<{ id: number; method?: string; params?: Record<string, unknown> }>).filter((f) => f.method === method);

  it('open the socket first when none is open, and never go out on a socket other than the one their scope is bound to', async () => {
    const { c, sockets } = await openClient();
    const sent = c.sendIn(c.owner().child('turn'), 'turn/start', { threadId: 't1' });
    await vi.waitFor(() => expect(sockets).toHaveLength(1), WAIT);
    await greet(sockets[0]!);
    await vi.waitFor(() => expect(framesOf(sockets[0]!, 'turn/start')).toHaveLength(1), WAIT);
    sockets[0]!.receive({ id: framesOf(sockets[0]!, 'turn/start')[0]!.id, result: { turn: { id: 'turn-1' } } });
    expect(await sent).toEqual({ turn: { id: 'turn-1' } });

    const first = c.connection;
    c.shutdown();
    void c.ensureReady().catch(() => undefined);
    await vi.waitFor(() => expect(sockets).toHaveLength(2), WAIT);
    await greet(sockets[1]!);
    // Alive, but named for the first socket: a frame of its turn must not reach the second.
    const boundToFirst = c.owner().child('turn', { connection: first });
    await expect(c.sendIn(boundToFirst, 'turn/start', { threadId: 't1' })).rejects.toThrow();
    expect(framesOf(sockets[1]!, 'turn/start')).toEqual([]);
  });

  it('take no thread from a start answered without an id, and settle a turn answered without a turn', async () => {
    const { c, sockets } = await openClient();
    void c.ensureReady().catch(() => undefined);
    await vi.waitFor(() => expect(sockets).toHaveLength(1), WAIT);
    await greet(sockets[0]!);
    const started = c.startThread();
    await vi.waitFor(() => expect(framesOf(sockets[0]!, 'thread/start')).toHaveLength(1), WAIT);
    sockets[0]!.receive({ id: framesOf(sockets[0]!, 'thread/start')[0]!.id, result: {} });
    await expect(started).rejects.toThrow();
    expect(c.threadId).toBeNull();

    const turn = c.startTurn('go', [], 'thread-1');
    await vi.waitFor(() => expect(framesOf(sockets[0]!, 'turn/start')).toHaveLength(1), WAIT);
    sockets[0]!.receive({ id: framesOf(sockets[0]!, 'turn/start')[0]!.id, result: {} });
    expect(await turn).toEqual({});
  });
});

describe('answers to the agent', () => {
  // Request ids restart on every socket: an answer meant for socket 1 would answer another request on socket 2.
  it('goes out only on the socket its request came on, and an accept only within a live scope of that socket', async () => {
    const { sockets, factory } = fakeSockets();
    const c = client(factory);
    localStorage.setItem('orbeline.cloud-agent', 'off');
    installFakeShell({ start_app_server: () => ({ url: 'ws://127.0.0.1:9' }) });
    void c.ensureReady().catch(() => undefined);
    await vi.waitFor(() => expect(sockets).toHaveLength(1), WAIT);
    await greet(sockets[0]!);
    const first = c.connection;
    const firstTurn = c.owner().child('turn', { connection: first });
    c.shutdown();
    void c.ensureReady().catch(() => undefined);
    await vi.waitFor(() => expect(sockets).toHaveLength(2), WAIT);
    await greet(sockets[1]!);
    const second = c.connection;
    const liveTurn = c.owner().child('turn', { connection: second });
    const endedTurn = c.owner().child('turn', { connection: second });
    endedTurn.end('stopped');
    const before = sockets[1]!.sent.length;

    expect([
      c.respondToElicitation(5, 'decline', null, first),
      c.respondToElicitation(5, 'accept', null, first, firstTurn),
      c.respondToElicitation(5, 'accept', null, second, firstTurn),
      c.respondToElicitation(5, 'accept', null, second, endedTurn),
      c.respondToElicitation(5, 'accept', null, second),
    ]).toEqual([false, false, false, false, false]);
    expect(sockets[1]!.sent.length).toBe(before);
    expect([c.respondToElicitation(6, 'decline', null, second), c.respondToElicitation(7, 'accept', null, second, liveTurn)]).toEqual([true, true]);
    expect(sockets[1]!.frames().slice(before)).toEqual([
      { id: 6, result: { action: 'decline', content: null } },
      { id: 7, result: { action: 'accept', content: null } },
    ]);
  });
});
