// Two users on one page: every registered store is filled as user A (with stops the backend did not
// take and requests still in flight), A signs out and B signs in, and each store must be initial
// with nothing of A's reaching B's backend. Each user has a backend of their own; the shell sends
// every request to the backend of the user signed in when it was made, with that user's token.
import { createElement } from 'react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeBackend, type FakeBackend, type RecordedRequest } from './support/fakeBackend';
import { installFakeShell, type FakeShell } from './support/fakeShell';
import { FakeSocket } from './support/fakeSocket';
import { WAIT } from './support/wait';
import { runEndNotes } from './support/runEndNotes';

vi.setConfig({ testTimeout: 60_000 });

type User = 'A' | 'B';
const summary = (user: User) => ({
  email: `${user.toLowerCase()}@orbeline.test`, name: user, picture: null, expires_at_unix: 4_000_000_000, expires_in_seconds: 86_400,
});

const A_RULE = { daily_loss_usd: 4321, max_single_trade_usd: 321, max_exposure_usd: 54321, currency: 'USD' };
const A_NOTICE = { id: 'n-a', title: 'For A only', body: '', tone: 'info', created_at: 1, read_at: null };
const B_NOTICE = { id: 'n-b', title: 'For B', body: '', tone: 'info', created_at: 1, read_at: null };

let backends: Record<User, FakeBackend>;
let shell: FakeShell;
let bridge: typeof window.__ORBELINE_BRIDGE__;
let user: User | null = 'A';
const sockets: FakeSocket[] = [];
let pulls = 0;
const unbind: Array<() => void> = [];

/** Paths (or commands) whose requests of A's the shell holds, in flight, until `release`. */
const holding = new Set<string>();
const held: Array<() => void> = [];
/** Run rows written while B is signed in. */
const rowsOfAToB: string[] = [];
const settled: Array<Promise<unknown>> = [];
function release(): void {
  holding.clear();
  for (const go of held.splice(0)) go();
}

/** The shell's authenticated request: to the signed-in user's backend, with their token. */
function forward(method: string, path: string, body?: unknown, holdKey = path): Promise<unknown> {
  const owner = user;
  const run = (async () => {
    if (owner === 'A' && holding.has(holdKey)) await new Promise<void>((go) => held.push(go));
    if (owner === null) throw 'not signed in';
    const res = await fetch(`${backends[owner].url}${path}`, {
      method,
      headers: { authorization: `Bearer token-${owner}`, 'content-type': 'application/json' },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
    if (!res.ok) throw `HTTP ${res.status}`;
    return res.json();
  })();
  settled.push(run.catch(() => undefined));
  return run;
}

let auth: typeof import('../src/account/auth');
let registry: typeof import('../src/core/userChange');
let trading: typeof import('../src/core/tradingState');
let replay: typeof import('../src/charts/replay/store');
let cloud: typeof import('../src/agent/cloudState');
let gate: typeof import('../src/agent/approvalGate');
let scopes: typeof import('../src/core/scope');
let userScopeOfA: { turn: import('../src/core/scope').Scope; waiting: Promise<unknown> } | null = null;
let risk: typeof import('../src/agent/riskSettings');
let models: typeof import('../src/account/models');
let notices: typeof import('../src/sentinel/notices');
let approvals: typeof import('../src/shell/root/approvals');
let intents: typeof import('../src/core/intents');
let live: typeof import('../src/core/live/client');
let connect: typeof import('../src/core/live/connect');
let liveStore: typeof import('../src/core/live/store');
let targets: typeof import('../src/core/live/targets');
let exchanges: typeof import('../src/exchanges/connections');
let equity: typeof import('../src/core/equity');
let currencies: typeof import('../src/core/venues/accountCurrency');
let reentry: typeof import('../src/exchanges/credentialReentry');
let prompt: typeof import('../src/chat/pendingPrompt');
let unsent: typeof import('../src/agent/unsentDrafts');
let sentinel: typeof import('../src/sentinel/store');
let backoff: typeof import('../src/core/bridge/backoff');
let toolResults: typeof import('../src/agent/toolResults');
let caches: typeof import('../src/agent/contextCaches');
let journalData: typeof import('../src/markets/journal/data');
let markdown: typeof import('../src/chat/markdownRenderer');
let cloudSessions: typeof import('../src/agent/sessions');
let stream: typeof import('../src/agent/agentStream');
let chatTime: typeof import('../src/chat/chatTime');
let noticed: typeof import('../src/sentinel/chat/noticed');
let chartActions: typeof import('../src/charts/agentActions');
let symbolSearch: typeof import('../src/charts/pane/symbolSearch');
let reports: typeof import('../src/sentinel/chat/reports');
let chartDrawings: typeof import('../src/charts/drawings/store');
let drawingTools: typeof import('../src/charts/drawings/interaction');
let cloudReport: typeof import('../src/automode/cloudReport');
let autoRuns: typeof import('../src/automode/runStore');
let voice: typeof import('../src/shell/settings/voiceInput');
let activity: typeof import('../src/core/activity');
let drawingsSync: typeof import('../src/charts/drawings/index')['chartDrawingsSync'];
let notifier: typeof import('../src/shell/notifications');
let appServer: typeof import('../src/agent/appServerClient');
let userScopedKey: typeof import('../src/core/backend')['userScopedKey'];
let aWatermarkKey = '';
const agentSpies: Array<{ mockRestore(): void }> = [];
const A_ACTIVITY = [{ timestamp: '2026-01-05T10:00:00Z', title: 'A sold BTC', type: 'trade' }];
/** A completed item of the running turn, from the local agent. */
function turnItem(text: string): void {
  appServer.appServerClient.emitLocal({ method: 'item/completed', params: { threadId: 't-turn', itemId: text, item: { id: text, type: 'agentMessage', text } } });
}
/** The turn messages a user's backend was sent, per request. */
function turnPosts(who: User): string[][] {
  return backends[who].requests()
    .filter((r) => r.kind === 'http' && r.method === 'POST' && r.path === '/state/threads/t-turn/messages')
    .map((r) => (r.body as { messages: Array<{ content: string }> }).messages.map((m) => m.content));
}
const polled: { data: string | null; refresh(): void; root?: { unmount(): void } } = { data: null, refresh: () => undefined };
let keptMemory: ReturnType<typeof import('../src/sentinel/chat/noticed')['noticeMemory']> | undefined;
/** Stores whose reset puts them back whole, by reset name: one member of A's set, then checked. */
const WHOLE: Record<string, { store: { getState(): object; getInitialState(): object; setState(s: object): void }; key: string; value: unknown }> = {};

/** A row for a store its reset puts back as it started: one member filled as A, then checked. */
function wholeRow(name: string): Row {
  return {
    name,
    fill() {
      const { store, key, value } = WHOLE[name]!;
      store.setState({ [key]: value });
      expect((store.getState() as Record<string, unknown>)[key]).toEqual(value);
    },
    initial() {
      const { store, key } = WHOLE[name]!;
      expect((store.getState() as Record<string, unknown>)[key]).toEqual((store.getInitialState() as Record<string, unknown>)[key]);
    },
  };
}

const ACCOUNT = { exchange: 'binance', testnet: false, accountId: 'a-1' };
/** A local Auto Mode run of this window. */
const localRun = (id: string, phase: 'running' | 'halted') => ({
  id, phase, goal: { exchange: 'binance' }, start_equity_usd: 1000, start_ms: 1, end_ms: null, iterations: 0, current_equity_usd: 1000,
  last_narration: null, end_reason: null, cash_mode: 'test', account_id: null, origin_session_id: 's-1', threadId: 'th-1', runner: 'local',
}) as never;
// A forex account's symbol search asks only the account's own list (no public list for one letter).
const SEARCH = { venue: 'oanda', accountId: 'acc-7' };
const searchPath = (q: string) => `/exchanges/oanda/symbols?q=${q}&limit=60&accountId=acc-7`;

interface Row {
  name: string;
  /** Fills the store as A and checks A's data is there. */
  fill(): Promise<void> | void;
  /** Right after the switch: the store is as it started. */
  initial(): Promise<void> | void;
  /** B's own state, set once every store was checked and before A's held answers are let go. */
  asB?(): Promise<void> | void;
  /** Once A's held answers are in: nothing of A's in the store, and B's own state stands. */
  afterRelease?(): Promise<void> | void;
}

const screenerOpened: unknown[] = [];
const agentSockets: FakeSocket[] = [];
/** The agent asks the user a question. */
const agentQuestion = (id: number, question: string) => ({ id, method: 'item/tool/requestUserInput', params: { questions: [{ id: 'q', header: '', question }] } });
let questions: () => import('../src/agent/agentQuestions').AgentQuestionsState;
const THREADS_PATH = '/state/threads?limit=1000';
let aSyncAt: number | null = null;
const threadIds = () => cloudSessions.useSessions.getState().sessions.map((s) => s.threadId);
let compaction: () => import('../src/agent/cloudSync').CompactionState;
let compactionSpy: { mockRestore(): void } | undefined;
let sentinelScreen: () => typeof import('../src/sentinel/screen/screenStore')['useSentinelScreen'];
let storedMinimizedRun: () => string | null;
let confirmStore: () => typeof import('../src/core/window/confirm')['useConfirm'];
let sentinelRecord: (who: string, threadId: string) => import('../src/sentinel/record').SentinelRecord;
const runDriver = { start: vi.fn(), stop: vi.fn(), reset: vi.fn() };
const aHistoryRow = {
  id: 'a-history', started_at_ms: 1, ended_at_ms: 2, phase: 'complete', goal_description: 'A doubles', start_equity_usd: 4321, end_equity_usd: 8642,
  iterations: 3, stop_reason: null, cash_mode: 'test', exchange: 'binance', origin_session_id: null, thread_id: null, run_summary: null, runner: 'local',
};
let offline: { mockRestore(): void } | undefined;
let cloudSyncStore: () => typeof import('../src/agent/cloudSync')['useCloudSync'];
let cloudSyncModule: () => typeof import('../src/agent/cloudSync');

// In-flight work of A's, awaited once its requests are let go.
const inFlight: Array<Promise<unknown>> = [];

const ROWS: Row[] = [
  {
    name: 'useTradingState',
    async fill() {
      await trading.useTradingState.getState().setKillSwitch(true, 'A stops all', 'flatten');
      await trading.useTradingState.getState().stopExchange('binance#live#a-1', 'A stops one', 'flatten');
      expect(trading.useTradingState.getState()).toMatchObject({ killSwitchOn: true, killSwitchMode: 'flatten' });
      expect(trading.useTradingState.getState().stoppedExchanges['binance#live#a-1']?.unsynced).toBe(true);
      // A refresh of A's is still waiting for the backend when the user changes.
      holding.add('/state/kill-switch');
      inFlight.push(trading.useTradingState.getState().refreshKillSwitch());
      inFlight.push(trading.useTradingState.getState().refreshGodMode());
    },
    initial() {
      expect(trading.useTradingState.getState()).toMatchObject({
        killSwitchOn: false, killSwitchReason: null, killSwitchMode: 'cancel', killSwitchSyncError: null, stoppedExchanges: {}, godModeError: null,
      });
      expect(trading.useTradingState.getState().godMode.active).toBe(false);
    },
  },
  {
    name: 'useApprovalGate',
    async fill() {
      await gate.useApprovalGate.getState().loadConfig();
      expect(gate.useApprovalGate.getState()).toMatchObject({ loaded: true, config: { auto_approve: true, auto_approve_countdown_s: 3 } });
      holding.add('/state/approval-config');
      inFlight.push(gate.useApprovalGate.getState().loadConfig());
    },
    initial() {
      expect(gate.useApprovalGate.getState()).toMatchObject({ loaded: false, config: gate.DEFAULT_APPROVAL_CONFIG });
    },
  },
  {
    name: 'unsaved',
    fill() {
      // Saved only after a pause that the sign-out cuts short.
      gate.approvalGateTiming.saveDelayMs = 60_000;
      gate.useApprovalGate.getState().setConfig({ auto_approve_countdown_s: 4 });
    },
    initial() {
      gate.approvalGateTiming.saveDelayMs = 0;
    },
  },
  {
    name: 'countdowns',
    fill() {
      gate.useApprovalGate.getState().enqueue({
        rpcId: 'a-approval', toolName: 'withdraw', params: {}, tier: 'high', agentRecommendation: 'approve', agentRationale: '',
        countdownMs: 60_000, runs: [], threadId: null,
      });
      gate.showApproval(gate.approvalKey('a-approval'));
      expect(gate.countdownsRunning()).toBe(1);
    },
    initial() {
      expect(gate.countdownsRunning()).toBe(0);
    },
  },
  {
    name: 'costBasis',
    fill() {
      toolResults.closedTradeFromTool('place_order', JSON.stringify({ filled: true, side: 'buy', price: 100, qty: 2, exchange: 'binance', symbol: 'BTC/USDT', paper_mode: true }), {});
      expect(toolResults.costBasisOf(toolResults.basisKey('binance', 'BTC/USDT', '', true))).toMatchObject({ price: 100, qty: 2 });
    },
    initial() {
      expect(toolResults.costBasisOf(toolResults.basisKey('binance', 'BTC/USDT', '', true))).toBeUndefined();
    },
  },
  {
    name: 'memoriesCache',
    async fill() {
      expect((await caches.cachedMemories()).map((m) => m.content)).toEqual(['A likes BTC']);
    },
    async initial() {
      expect(await caches.cachedMemories()).toEqual([]);
    },
  },
  {
    name: 'rulesCache',
    async fill() {
      expect(await caches.cachedRules('global')).toBe('A never shorts');
    },
    async initial() {
      expect(await caches.cachedRules('global')).toBe('');
    },
  },
  {
    name: 'inFlight',
    fill() {
      gate.noteAgentEvent('item/started', { threadId: 't-a', itemId: 'i-a', item: { id: 'i-a', tool: 'withdraw' } });
      expect(gate.callsInFlight('t-a')).toHaveLength(1);
    },
    initial() {
      expect(gate.callsInFlight(null)).toEqual([]);
    },
  },
  {
    name: 'userRoot',
    fill() {
      const turn = scopes.userScope().child('turn');
      expect(turn.alive).toBe(true);
      userScopeOfA = { turn, waiting: turn.wait(new Promise(() => undefined)) };
      userScopeOfA.waiting.catch(() => undefined);
    },
    async initial() {
      // A's await ends with A, without its promise ever settling.
      await expect(userScopeOfA?.waiting).rejects.toBeInstanceOf(scopes.ScopeEnded);
      expect(userScopeOfA?.turn.alive).toBe(false);
      expect(scopes.userScope().alive).toBe(true);
      expect(scopes.userScope().user).not.toBe(userScopeOfA?.turn.user);
    },
  },
  {
    name: 'useRiskSettings',
    async fill() {
      await risk.useRiskSettings.getState().load();
      expect(risk.useRiskSettings.getState().settings.exchange_rules['binance:live']).toMatchObject({ daily_loss_usd: 4321 });
      holding.add('/state/risk-settings');
      inFlight.push(risk.useRiskSettings.getState().load());
      // A save of A's that fails only once B holds the store: its undo must not bring A's limits back.
      inFlight.push(risk.useRiskSettings.getState().setExchangeRisk('okx', 'live', { daily_loss_usd: 60, max_single_trade_usd: 30, max_exposure_usd: 600 }));
    },
    initial() {
      expect(risk.useRiskSettings.getState()).toMatchObject({ loaded: false, settings: { exchange_rules: {}, configured: false } });
    },
  },
  {
    name: 'useModelStore',
    async fill() {
      await models.useModelStore.getState().loadPins();
      expect(models.useModelStore.getState().pinned).toEqual(['gpt-6', 'grok-5']);
      holding.add('/state/model-pins');
      inFlight.push(models.useModelStore.getState().loadPins());
    },
    initial() {
      expect(models.useModelStore.getState()).toMatchObject({ pinned: [models.DEFAULT_MODEL], slug: models.DEFAULT_MODEL, models: null });
    },
  },
  {
    name: 'useNoticesStore',
    async fill() {
      await notices.useNoticesStore.getState().fetch();
      expect(notices.useNoticesStore.getState().notices.map((n) => n.id)).toEqual(['n-a']);
      holding.add('/me/notices?limit=30');
      inFlight.push(notices.useNoticesStore.getState().fetch());
    },
    initial() {
      expect(notices.useNoticesStore.getState()).toMatchObject({ notices: [], unread: 0, alerts: [], loaded: false });
    },
  },
  {
    name: 'waiting',
    fill() {
      approvals.enqueueApproval({ id: 'ap-1', action_type: 'place_order' });
      approvals.enqueueApproval({ id: 'ap-2', action_type: 'place_order' });
      expect(approvals.queuedApprovals().map((a) => a.id)).toEqual(['ap-2']);
    },
    initial() {
      expect(approvals.queuedApprovals()).toEqual([]);
    },
  },
  {
    name: 'useUiIntents',
    fill() {
      expect(intents.useUiIntents.getState().pendingApproval?.id).toBe('ap-1');
    },
    initial() {
      expect(intents.useUiIntents.getState().pendingApproval).toBeNull();
    },
  },
  {
    name: 'lastThreadsVersion',
    async fill() {
      connect.connectLiveSocket();
      await vi.waitFor(() => expect(sockets).toHaveLength(1), WAIT);
      sockets[0]!.open();
      sockets[0]!.receive({ type: 'threads', data: { version: 7 } });
      await vi.waitFor(() => expect(pulls).toBe(1), WAIT);
    },
    async initial() {
      // B's socket opens at once (no back-off left from A's) with B's ticket; B's first version
      // counts even though it equals A's last.
      await vi.waitFor(() => expect(sockets.at(-1)?.protocols).toEqual(['bearer', 'ticket-B']), WAIT);
      sockets.at(-1)!.open();
      sockets.at(-1)!.receive({ type: 'threads', data: { version: 7 } });
      await vi.waitFor(() => expect(pulls).toBe(2), WAIT);
    },
  },
  {
    name: 'liveSocket',
    fill() {
      expect(sockets[0]!.protocols).toEqual(['bearer', 'ticket-A']);
      // A's next open is waiting for its ticket when the user changes.
      holding.add('/live/ticket');
      sockets[0]!.drop();
      live.liveSocket.resume();
      expect(live.liveSocket.isHealthy()).toBe(false);
    },
    initial() {
      // Only the socket A opened while signed in ever carried A's ticket.
      expect(sockets.map((s) => s.protocols[1])).toEqual(['ticket-A', 'ticket-B']);
    },
  },
  {
    name: 'useLiveSocket',
    fill() {
      liveStore.dispatchLiveMessage({ type: 'account', exchangeKey: 'binance:live:a-1', full: true, data: { equity: 10 } });
      expect(Object.keys(liveStore.useLiveSocket.getState().accounts)).toEqual(['binance:live:a-1']);
    },
    initial() {
      expect(liveStore.useLiveSocket.getState().accounts).toEqual({});
    },
  },
  {
    name: 'useExchanges',
    async fill() {
      await exchanges.useExchanges.getState().refresh();
      expect(exchanges.useExchanges.getState().connected.map((c) => c.accountId)).toEqual(['a-1']);
      holding.add('exchanges_list');
      inFlight.push(exchanges.useExchanges.getState().refresh());
    },
    initial() {
      expect(exchanges.useExchanges.getState()).toMatchObject({ connected: [], loaded: false, error: null });
    },
  },
  {
    name: 'useActiveAccountEquity',
    fill() {
      equity.useActiveAccountEquity.getState().setEquity(1234, 'binance', 2, 'a-1');
    },
    initial() {
      expect(equity.useActiveAccountEquity.getState()).toMatchObject({ equityUsd: null, exchange: null, positionCount: 0 });
    },
  },
  {
    name: 'useAccountCurrencies',
    fill() {
      currencies.recordAccountCurrency('binance', false, 'a-1', 'EUR');
      expect(Object.keys(currencies.useAccountCurrencies.getState().currencies)).not.toHaveLength(0);
    },
    initial() {
      expect(currencies.useAccountCurrencies.getState().currencies).toEqual({});
    },
  },
  {
    name: 'useCredentialReentry',
    fill() {
      reentry.useCredentialReentry.getState().openUpdateModal({ exchange: 'binance', testnet: false, accountId: 'a-1' } as never);
      expect(reentry.useCredentialReentry.getState().updateModalOpen).toBe(true);
    },
    initial() {
      expect(reentry.useCredentialReentry.getState()).toMatchObject({ updateModalOpen: false, targetUpdateAccount: null, activeAuthError: null });
    },
  },
  {
    name: 'usePendingPrompt',
    fill() {
      prompt.usePendingPrompt.getState().setPending('close all of A’s positions');
    },
    initial() {
      expect(prompt.usePendingPrompt.getState().pending).toBeNull();
    },
  },
  {
    name: 'useUnsentDrafts',
    fill() {
      unsent.useUnsentDrafts.getState().put('a-conversation', 'sell all of A’s ETH');
    },
    initial() {
      expect(unsent.useUnsentDrafts.getState().drafts).toEqual({});
    },
  },
  {
    name: 'useSentinelStore',
    fill() {
      sentinel.useSentinelStore.getState().applyStatus({ ok: true, sentinel: { exchange: 'binance', state: 'watching' }, activity: [] });
      expect(sentinel.useSentinelStore.getState().sentinel).not.toBeNull();
    },
    initial() {
      expect(sentinel.useSentinelStore.getState()).toMatchObject({ sentinel: null, activity: [], holdings: null });
    },
  },
  {
    name: 'connecting',
    fill() {
      backoff.stepBackoff(ACCOUNT, Date.now());
      expect(backoff.isBackedOff(ACCOUNT, Date.now())).toBe(true);
    },
    initial() {
      expect(backoff.isBackedOff(ACCOUNT, Date.now())).toBe(false);
    },
  },
  {
    name: 'useAgentQuestions',
    async fill() {
      // A's local agent, on a socket this test speaks for.
      localStorage.setItem(appServer.CLOUD_AGENT_KEY, 'off');
      shell.handle('start_app_server', () => (user === 'A' ? { url: 'ws://127.0.0.1:9/agent-a' } : null));
      appServer.appServerClient.configure({
        createSocket: (url, protocols) => {
          const socket = new FakeSocket(url, protocols);
          agentSockets.push(socket);
          return socket;
        },
      });
      stream.useAgentStream.getState().warmConnection();
      await vi.waitFor(() => expect(agentSockets).toHaveLength(1), WAIT);
      const socket = agentSockets[0]!;
      socket.open();
      const asked = () => socket.frames().find((f) => (f as { method?: string }).method === 'initialize') as { id: number } | undefined;
      await vi.waitFor(() => expect(asked()).toBeDefined(), WAIT);
      socket.receive({ id: asked()!.id, result: {} });
      await vi.waitFor(() => expect(stream.useAgentStream.getState().connected).toBe(true), WAIT);
      socket.receive(agentQuestion(901, 'Which of A’s accounts?'));
      expect(questions().queue.map((q) => q.rpcId)).toEqual([901]);
      // A's next question is still on its way when the user changes.
      held.push(() => socket.receive(agentQuestion(902, 'Sell A’s BTC?')));
    },
    initial() {
      expect(questions().queue).toEqual([]);
    },
    asB() {
      questions().enqueue({ kind: 'question', rpcId: 'b-q', sessionId: null, questions: [{ id: 'b', header: '', question: 'B?', isOther: false, isSecret: false, options: null }] });
    },
    afterRelease() {
      expect(questions().queue.map((q) => q.rpcId)).toEqual(['b-q']);
    },
  },
  wholeRow('useBacktestMarks'),
  wholeRow('useChartFocus'),
  wholeRow('useChartSignals'),
  {
    name: 'useCloudSync',
    async fill() {
      await cloudSyncStore().getState().pullFromCloud();
      expect(threadIds()).toContain('a-cloud-thread');
      aSyncAt = cloudSyncStore().getState().lastSyncAt;
      expect(aSyncAt).not.toBeNull();
      // A's next pull is still on its way when the user changes.
      holding.add(THREADS_PATH);
      inFlight.push(cloudSyncStore().getState().pullFromCloud());
    },
    initial() {
      // B's own first pull may already have finished and stamped its time: only A's must be gone.
      expect(cloudSyncStore().getState().lastSyncAt).not.toBe(aSyncAt);
      expect(cloudSyncStore().getState().error).toBeNull();
      expect(threadIds()).not.toContain('a-cloud-thread');
    },
    afterRelease() {
      expect(threadIds()).not.toContain('a-cloud-thread');
    },
  },
  {
    name: 'useCompaction',
    fill() {
      // A's conversation outgrew its context: the compaction waits for A's agent when the user changes.
      compactionSpy = vi.spyOn(appServer.appServerClient, 'ensureReady').mockImplementationOnce(() => new Promise((go) => held.push(() => go())));
      cloudSyncModule().updateTokenUsage(190_000);
      expect(compaction()).toMatchObject({ currentTokens: 190_000, isCompacting: true });
    },
    initial() {
      expect(compaction()).toMatchObject({ currentTokens: 0, isCompacting: false, compactionCount: 0 });
    },
    asB() {
      // B's own compaction has begun.
      cloudSyncModule().markCompactionStarted();
    },
    afterRelease() {
      // A's compaction, cut short, neither ends B's nor shows A's size.
      expect(compaction()).toMatchObject({ currentTokens: 0, isCompacting: true });
      expect(cloudSyncModule().compactionWatchRunning()).toBe(true);
      compactionSpy?.mockRestore();
      cloudSyncModule().markCompactionCompleted(0);
    },
  },
  wholeRow('useMarketStage'),
  {
    name: 'useReplay',
    fill() {
      // A's replay history is still on its way when the user changes.
      const bar = (i: number) => [Date.UTC(2024, 4, 1) + i * 3_600_000, 100, 101, 99, 100, 1];
      vi.spyOn(replay.replayHistory, 'fetch').mockImplementation(() => new Promise((go) => held.push(() => go({ ok: true, candles: [bar(0), bar(1), bar(2)], reached: true }))));
      inFlight.push(replay.useReplay.getState().start({ paneId: 'a-pane', exchange: 'binance', symbol: 'A/USDT', tf: '1h', fromMs: Date.UTC(2024, 4, 1, 1) }));
      expect(replay.useReplay.getState().loading).toEqual({ paneId: 'a-pane' });
    },
    initial() {
      expect(replay.useReplay.getState()).toMatchObject({ session: null, loading: null, error: null, pending: null });
    },
  },
  {
    name: 'useSentinelScreen',
    async fill() {
      // A opens the Sentinel's screen from a conversation of another account: the switch waits for A's answer.
      const mode = trading.useTradingState.getState().paperMode ? 'live' : 'paper';
      cloudSessions.useSessions.setState({
        sessions: [...cloudSessions.useSessions.getState().sessions, {
          id: 's-a-watch', threadId: 't-a-watch', title: 'A watch', created_ms: 1, last_active_ms: 1, turns: 1, mode, exchange: 'okx', accountId: 'a-okx', hasSentinel: true,
        }],
      });
      inFlight.push(sentinelScreen().getState().openView(sentinelRecord('a', 't-a-watch')));
      await vi.waitFor(() => expect(confirmStore().getState().open).toBe(true), WAIT);
      // A's answer comes once B holds the page.
      held.push(() => confirmStore().getState().close(true));
      sentinelScreen().setState({ shown: true });
    },
    initial() {
      expect(sentinelScreen().getState()).toMatchObject({ open: false, shown: false, minimizedRun: null });
    },
    asB() {
      // B minimised a Sentinel run of their own.
      sentinelScreen().getState().minimize(sentinelRecord('b', 't-b-watch'));
      expect(sentinelScreen().getState().minimizedRun).not.toBeNull();
    },
    afterRelease() {
      const mark = sentinelScreen().getState().minimizedRun;
      expect(mark).toContain('b-armed');
      expect(sentinelScreen().getState().open).toBe(false);
      expect(storedMinimizedRun()).toBe(mark);
      expect(trading.useTradingState.getState().activeExchangeAccountId).not.toBe('a-okx');
    },
  },
  {
    name: 'useConfirm',
    fill() {
      // On screen: the switch question asked for A in the row above, naming A's account.
      const asked = confirmStore().getState();
      expect(asked).toMatchObject({ open: true, accountCard: { exchange: 'okx' } });
      expect(asked.message).toContain(asked.accountCard!.accountName);
    },
    initial() {
      // Withdrawn unanswered: nothing of A's question is left for B to see or answer.
      expect(confirmStore().getState()).toMatchObject({ open: false, title: null, message: '', resolver: null });
      expect(confirmStore().getState().accountCard).toBeUndefined();
    },
    afterRelease() {
      expect(confirmStore().getState().open).toBe(false);
    },
  },
  wholeRow('useJournal'),
  wholeRow('useScreener'),
  wholeRow('useChartDrawings'),
  {
    name: 'useAutoRunStore',
    async fill() {
      // The engine is still loading, the runner's next checks and the run history on their way, when
      // the user changes. (A's kill switch would halt the run at once: off while it is set going.)
      trading.useTradingState.setState({ killSwitchOn: false });
      autoRuns.setRunDriverLoader(() => new Promise((go) => held.push(() => go(runDriver))));
      shell.handle('insomnia_local_ticks', () => (user === 'A'
        ? new Promise((go) => held.push(() => go([{ tickN: 1, toolCalls: ['A sells BTC'], narration: 'A sold everything', equityUsd: 4321 }])))
        : []));
      shell.handle('insomnia_run_list', () => (user === 'A' ? new Promise((go) => held.push(() => go([aHistoryRow]))) : []));
      autoRuns.useAutoRunStore.getState().register(localRun('a-driven', 'running'));
      autoRuns.useAutoRunStore.getState().startPolling('a-driven');
      inFlight.push(autoRuns.useAutoRunStore.getState().loadHistory());
      await vi.waitFor(() => expect(shell.calls.some((c) => c.command === 'insomnia_local_ticks')).toBe(true), WAIT);
      trading.useTradingState.setState({ killSwitchOn: true });
      expect(autoRuns.useAutoRunStore.getState().runs.map((r) => r.id)).toContain('a-driven');
    },
    initial() {
      const { runs, events, tickRunning } = autoRuns.useAutoRunStore.getState();
      expect({ runs, events, tickRunning }).toEqual({ runs: [], events: {}, tickRunning: {} });
    },
    async afterRelease() {
      await autoRuns.driverSettled();
      expect(runDriver.start).not.toHaveBeenCalled();
      const { runs, events, tickRunning } = autoRuns.useAutoRunStore.getState();
      expect({ runs, events, tickRunning }).toEqual({ runs: [], events: {}, tickRunning: {} });
    },
  },
  {
    name: 'runRowWrites',
    async fill() {
      // A halts a run while another process holds A's state.db: the halted row waits to be stored.
      // (Its row is held, and let go only after the change; the other rows of A's runs are stored.)
      for (const [command, handler] of Object.entries(runEndNotes().handlers)) shell.handle(command, handler);
      shell.handle('insomnia_run_save', (args) => {
        const row = args?.run as { id?: string } | undefined;
        if (user !== 'A') {
          rowsOfAToB.push(String(row?.id));
          return null;
        }
        return row?.id === 'a-rows' ? new Promise((go) => held.push(() => go(null))) : null;
      });
      trading.useTradingState.setState({ killSwitchOn: false });
      autoRuns.useAutoRunStore.getState().register(localRun('a-rows', 'running'));
      autoRuns.useAutoRunStore.getState().halt('a-rows', 'user halted');
      trading.useTradingState.setState({ killSwitchOn: true });
      await vi.waitFor(() => expect(shell.calls.filter((c) => c.command === 'insomnia_run_save').map((c) => (c.args?.run as { id: string }).id)).toContain('a-rows'), WAIT);
      expect(autoRuns.savesPending()).toBeGreaterThan(0);
      inFlight.push(autoRuns.savesSettled());
    },
    initial() {
      expect(autoRuns.savesPending()).toBe(0);
    },
    afterRelease() {
      // A's rows stored late were A's: none is written again into B's state.db.
      expect(autoRuns.savesPending()).toBe(0);
      expect(rowsOfAToB.filter((id) => id.startsWith('a-'))).toEqual([]);
    },
  },
  {
    name: 'useJournalData',
    async fill() {
      journalData.setJournalRequest(async () => ({ ok: true, account_key: 'binance||live', report: { trades: [{ symbol: 'BTC', pnl: 4321 }] } }));
      journalData.useJournalData.getState().start(null, 'binance||live');
      await vi.waitFor(() => expect(journalData.useJournalData.getState().status).toBe('ready'), WAIT);
      expect(journalData.journalCache.size).toBeGreaterThan(0);
      // A's next week is still on its way when the user changes.
      journalData.setJournalRequest(() => new Promise((go) => held.push(() => go({ ok: true, report: { trades: [{ symbol: 'BTC', pnl: 4321 }] } }))));
      journalData.useJournalData.getState().setWeek(Date.UTC(2020, 0, 6));
    },
    initial() {
      expect(journalData.useJournalData.getState()).toMatchObject({ week: null, account: '', status: 'idle', answer: null });
    },
  },
  {
    name: 'journalCache',
    fill() {
      expect(journalData.journalCache.size).toBeGreaterThan(0);
    },
    initial() {
      expect(journalData.journalCache.size).toBe(0);
    },
  },
  {
    name: 'finishedGroups',
    fill() {
      markdown.finishedGroups.set('| A | 4321 |', createElement('table'));
    },
    initial() {
      expect(markdown.finishedGroups.size).toBe(0);
    },
  },
  {
    name: 'useSessions',
    fill() {
      cloudSessions.useSessions.setState({ currentId: 'a-conversation' });
    },
    initial() {
      expect(cloudSessions.useSessions.getState().currentId).toBeNull();
    },
  },
  {
    name: 'useAgentStream',
    fill() {
      stream.useAgentStream.getState().pushItem({ id: 'a-item', text: 'A sells everything' } as never);
      expect(stream.useAgentStream.getState().items).toHaveLength(1);
    },
    initial() {
      expect(stream.useAgentStream.getState().items).toEqual([]);
    },
  },
  {
    name: 'revealed',
    fill() {
      chatTime.markRevealed('a-item');
      expect(chatTime.isRevealed('a-item')).toBe(true);
    },
    initial() {
      expect(chatTime.isRevealed('a-item')).toBe(false);
    },
  },
  {
    name: 'sentinelNoticedLines',
    fill() {
      keptMemory = noticed.noticeMemory('a-run');
      noticed.keepNoticeMemory(keptMemory!);
      expect(noticed.noticeMemory('a-run')).toBe(keptMemory);
    },
    initial() {
      expect(noticed.noticeMemory('a-run')).not.toBe(keptMemory);
    },
  },
  {
    name: 'applied',
    fill() {
      // The agent's call ids restart with the next user's agent: A's must not make B's calls repeats.
      expect(chartActions.applyChartTool('no_such_action', {}, 'call-1')).toBeDefined();
      expect(chartActions.applyChartTool('no_such_action', {}, 'call-1')).toBeUndefined();
    },
    initial() {
      expect(chartActions.applyChartTool('no_such_action', {}, 'call-1')).toBeDefined();
    },
  },
  {
    name: 'searchCache',
    async fill() {
      expect(await symbolSearch.searchSymbols(SEARCH, 'E')).toEqual([{ symbol: 'EUR/A' }]);
      // A's next search is still on its way when the user changes.
      holding.add(searchPath('U'));
      inFlight.push(symbolSearch.searchSymbols(SEARCH, 'U').then((hits) => expect(hits).toEqual([])));
    },
    async initial() {
      expect(await symbolSearch.searchSymbols(SEARCH, 'E')).toEqual([{ symbol: 'EUR/B' }]);
    },
  },
  {
    name: 'sentinelReportCache',
    async fill() {
      sentinel.useSentinelStore.setState({ fetchReports: async () => [{ id: 'a-report' }] });
      const stop = reports.followReports('a-thread', 0, () => undefined);
      await vi.waitFor(() => expect(reports.cachedReports('a-thread')).toEqual([{ id: 'a-report' }]), WAIT);
      stop();
      // A's next fetch is still on its way when the user changes.
      sentinel.useSentinelStore.setState({ fetchReports: () => new Promise((go) => held.push(() => go([{ id: 'a-late' }]))) });
      reports.followReports('a-late-thread', 0, () => undefined);
    },
    initial() {
      expect(reports.cachedReports('a-thread')).toBeUndefined();
    },
  },
  {
    name: 'clipboard',
    fill() {
      const drawings = chartDrawings.useChartDrawings.getState();
      const id = drawings.add('A/USDT', { kind: 'hline', points: [{ time: 1, price: 4321 }], style: {} } as never);
      drawings.select(id);
      expect(drawingTools.copySelection('A/USDT')).toBe(true);
      expect(drawingTools.copiedDrawingCount()).toBe(1);
    },
    initial() {
      expect(drawingTools.copiedDrawingCount()).toBe(0);
    },
  },
  {
    name: 'autoModeReport',
    async fill() {
      // A's kill switch is on and would halt the run at once: off for the length of one report.
      trading.useTradingState.setState({ killSwitchOn: false });
      autoRuns.useAutoRunStore.setState({ runs: [localRun('a-run', 'running')] });
      // (the report's own sweep may be the one that runs on this change)
      await cloudReport.sweep();
      await vi.waitFor(() => expect(backends.A.requests().some((r) => r.method === 'POST' && r.path === '/state/auto-mode/a-run/report')).toBe(true), WAIT);
      trading.useTradingState.setState({ killSwitchOn: true });
    },
    async initial() {
      // A run of that id that B never reported running: its end is not reported to B's backend.
      autoRuns.useAutoRunStore.setState({ runs: [localRun('a-run', 'halted')] });
      await cloudReport.sweep();
      autoRuns.useAutoRunStore.setState({ runs: [] });
      // (checked once every request in flight is in, with the other answers)
    },
  },
  {
    name: 'lastAccepted',
    fill() {
      intents.registerScreenerOpener((value) => void screenerOpened.push(value));
      intents.applyUiAction('open_screener', { view: 'gainers' });
      intents.applyUiAction('open_screener', { view: 'gainers' });
      // Within the repeat window the same action is dropped as a repeat.
      expect(screenerOpened).toHaveLength(1);
    },
    initial() {
      // B's first action, the same as A's last, is B's own.
      intents.applyUiAction('open_screener', { view: 'gainers' });
      expect(screenerOpened).toHaveLength(2);
      intents.registerScreenerOpener(null);
    },
  },
  {
    name: 'queue',
    async fill() {
      // Offline: A's delete that fails waits in the queue; another is still on its way at the change.
      offline = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
      const sync = (await import('../src/agent/cloudSync')).useCloudSync.getState();
      await sync.pushDelete('a-thread');
      expect(cloudSyncStore().getState().offlineQueueSize).toBe(1);
      holding.add('/state/threads/a-late-thread');
      inFlight.push(sync.pushDelete('a-late-thread'));
    },
    initial() {
      expect(cloudSyncStore().getState().offlineQueueSize).toBe(0);
    },
  },
  {
    name: 'chartDrawingsSync',
    async fill() {
      await drawingsSync.pull(true);
      expect(drawingsSync.state()).toMatchObject({ owner: 'a@orbeline.test', known: { AUSDT: Date.UTC(2026, 0, 5) } });
      // A's next pull is still on its way when the user changes.
      holding.add('/state/chart-drawings');
      inFlight.push(drawingsSync.pull(true));
    },
    initial() {
      expect(drawingsSync.state()).toEqual({ owner: null, known: {}, dirty: {} });
    },
  },
  {
    name: 'compactionWatch',
    fill() {
      // A's compaction never completes: its time-out must not end B's. (The stream's reset, which
      // drops the conversation's work, stops the watch as well.)
      cloudSyncModule().markCompactionStarted();
      expect(cloudSyncModule().compactionWatchRunning()).toBe(true);
    },
    initial() {
      expect(cloudSyncModule().compactionWatchRunning()).toBe(false);
    },
  },
  {
    name: 'sentinelNotifier',
    fill() {
      notifier.startSentinelNotifier();
      sentinel.useSentinelStore.setState({ activity: A_ACTIVITY });
      aWatermarkKey = userScopedKey(notifier.WATERMARK_KEY);
      expect(localStorage.getItem(aWatermarkKey)).toBe(A_ACTIVITY[0]!.timestamp);
    },
    initial() {
      // The list A's notifier saw last is not B's: B's own list, even as the same object, is read.
      sentinel.useSentinelStore.setState({ activity: A_ACTIVITY });
      expect(localStorage.getItem(userScopedKey(notifier.WATERMARK_KEY))).toBe(A_ACTIVITY[0]!.timestamp);
      expect(userScopedKey(notifier.WATERMARK_KEY)).not.toBe(aWatermarkKey);
    },
  },
  {
    name: 'turnBuffer',
    async fill() {
      const sync = cloudSyncModule();
      sync.wireCloudSync();
      agentSpies.push(vi.spyOn(appServer.appServerClient, 'transportMode', 'get').mockReturnValue('local'));
      agentSpies.push(vi.spyOn(appServer.appServerClient, 'threadId', 'get').mockReturnValue('t-turn'));
      turnItem('A asked first');
      sync.flushTurn();
      await vi.waitFor(() => expect(turnPosts('A')).toEqual([['A asked first']]), WAIT);
      // A's turn is still running when A signs out.
      turnItem('A sells everything');
    },
    async initial() {
      turnItem('B asks');
      cloudSyncModule().flushTurn();
      await vi.waitFor(() => expect(turnPosts('B')).toHaveLength(1), WAIT);
      expect(turnPosts('B')).toEqual([['B asks']]);
      for (const spy of agentSpies.splice(0)) spy.mockRestore();
    },
  },
  {
    name: 'polledQueries',
    async fill() {
      const { createElement } = await import('react');
      const { createRoot } = await import('react-dom/client');
      const { usePolledQuery } = await import('../src/core/bridge/queries');
      let asked = 0;
      const loader = (): Promise<string> => {
        asked += 1;
        if (user === null) return Promise.reject('not signed in');
        // A's second load is still on its way when the user changes.
        if (user === 'A' && asked > 1) return new Promise((go) => held.push(() => go("A's late balances")));
        return Promise.resolve(`${user}'s balances`);
      };
      // A panel mounted for the whole page (a test's own render would be unmounted after it).
      function Panel() {
        const query = usePolledQuery(loader, 3_600_000);
        polled.data = query.data;
        polled.refresh = query.refresh;
        return null;
      }
      const root = createRoot(document.createElement('div'));
      polled.root = root;
      root.render(createElement(Panel));
      await vi.waitFor(() => expect(polled.data).toBe("A's balances"), WAIT);
      polled.refresh();
      await vi.waitFor(() => expect(asked).toBe(2), WAIT);
    },
    async initial() {
      // Nothing A's panels loaded is left in the page's query client, shown or not.
      const { queryClient } = await import('../src/core/bridge/queries');
      expect(queryClient.getQueryCache().getAll().map((q) => q.state.data)).not.toContain("A's balances");
      await vi.waitFor(() => expect(polled.data).toBe("B's balances"), WAIT);
    },
  },
  {
    name: 'dailyPnl',
    fill() {
      const key = backoff.dailyPnlKey(ACCOUNT);
      backoff.recordDailyPnl(key, 'unsupported', Date.now());
      expect(backoff.dailyPnlDue(key, Date.now())).toBe(false);
    },
    initial() {
      expect(backoff.dailyPnlDue(backoff.dailyPnlKey(ACCOUNT), Date.now())).toBe(true);
    },
  },
  {
    name: 'useVoiceInput',
    async fill() {
      // The backend offers A dictation; A reads the notice and turns it off.
      await voice.useVoiceInput.getState().syncServerStatus();
      voice.useVoiceInput.getState().markDisclosed();
      voice.useVoiceInput.getState().setEnabled(false);
      expect(voice.useVoiceInput.getState()).toMatchObject({ serverEnabled: true, disclosed: true, localEnabled: false });
      holding.add('/features');
      inFlight.push(voice.useVoiceInput.getState().syncServerStatus());
    },
    initial() {
      expect(voice.useVoiceInput.getState()).toMatchObject({ serverEnabled: false, enabled: false, disclosed: false, localEnabled: true });
    },
    afterRelease() {
      // A's offer, answered late, is not B's.
      expect(voice.useVoiceInput.getState()).toMatchObject({ serverEnabled: false, disclosed: false, localEnabled: true });
    },
  },
  {
    name: 'touched',
    fill() {
      activity.installAttentionTracking(() => user !== null);
      const area = document.createElement('div');
      area.setAttribute('data-attention', 'auto_mode');
      document.body.append(area);
      area.dispatchEvent(new Event('pointerdown', { bubbles: true }));
      area.remove();
    },
    async initial() {
      // B's first report names nothing A touched.
      await activity.flushAttention(() => user !== null);
      expect(ofB().filter((r) => r.path === '/me/attention')).toEqual([]);
    },
  },
];

function ofB(): RecordedRequest[] {
  return backends.B.requests().filter((r) => r.kind === 'http');
}

beforeAll(async () => {
  backends = {
    A: await startFakeBackend({
      routes: [
        { method: 'POST', path: '/state/kill-switch', status: 503, body: { error: 'down' } },
        { method: 'POST', path: '/state/risk-settings', status: 503, body: { error: 'down' } },
        { path: '/live/ticket', body: { ticket: 'ticket-A' } },
        { path: '/exchanges', body: { exchanges: [{ exchange: 'binance', testnet: false, accountId: 'a-1' }], supported: [] } },
        { path: '/exchanges/oanda/symbols', body: { symbols: ['EUR/A'] } },
        { path: '/state/chart-drawings', body: { ok: true, symbols: { AUSDT: { drawings: [], updated_at_ms: Date.UTC(2026, 0, 5) } } } },
        { path: '/features', body: { ok: true, features: { voice_transcription: { enabled: true } } } },
        { method: 'GET', path: '/state/threads', body: { ok: true, threads: [{ threadId: 'a-cloud-thread', title: 'A talks', turn_count: 3 }] } },
      ],
      account: { pins: ['gpt-6', 'grok-5'], riskSettings: { exchange_rules: { 'binance:live': A_RULE }, configured: true }, notices: [A_NOTICE] },
      settings: { approvalConfig: { auto_approve: true, auto_approve_countdown_s: 3 } },
    } as never),
    B: await startFakeBackend({
      routes: [
        { path: '/live/ticket', body: { ticket: 'ticket-B' } },
        // B's limits cannot be read: the store is then loaded without anybody's limits.
        { path: '/state/risk-settings', status: 500, body: { error: 'down' } },
        { path: '/exchanges', body: { exchanges: [], supported: [] } },
        { path: '/exchanges/oanda/symbols', body: { symbols: ['EUR/B'] } },
      ],
      account: { notices: [B_NOTICE] },
      settings: { approvalConfig: { auto_approve: false, auto_approve_countdown_s: 10 } },
    } as never),
  };
  vi.stubGlobal('WebSocket', class extends FakeSocket {
    constructor(url: string, protocols: string[]) {
      super(url, protocols);
      sockets.push(this);
    }
  });
  shell = installFakeShell({
    auth_session: () => (user === null ? null : summary(user)),
    api_get: (args) => forward('GET', String(args?.path)),
    api_post: (args) => forward('POST', String(args?.path), args?.body),
    api_delete: (args) => forward('DELETE', String(args?.path)),
    exchanges_list: () => forward('GET', '/exchanges', undefined, 'exchanges_list'),
    list_all_memories: () => (user === 'A' ? [{ id: 1, content: 'A likes BTC', category: 'preference', created_at_ms: 1, access_count: 0, exchange: 'binance', account_id: 'a-1' }] : []),
    get_agent_rules: () => (user === 'A' ? { scope_key: 'global', rules: 'A never shorts', updated_at_ms: 1 } : null),
    activate_user_profile: () => null,
    deactivate_user_profile: () => null,
    stop_app_server: () => null,
    start_app_server: () => null,
    set_paper_mode: () => null,
    risk_kill_switch_status: () => {
      throw 'not available';
    },
    risk_set_kill_switch: () => {
      throw 'not available';
    },
  });

  bridge = window.__ORBELINE_BRIDGE__;
  vi.resetModules();
  registry = await import('../src/core/userChange');
  auth = await import('../src/account/auth');
  trading = await import('../src/core/tradingState');
  cloud = await import('../src/agent/cloudState');
  gate = await import('../src/agent/approvalGate');
  scopes = await import('../src/core/scope');
  risk = await import('../src/agent/riskSettings');
  models = await import('../src/account/models');
  notices = await import('../src/sentinel/notices');
  approvals = await import('../src/shell/root/approvals');
  intents = await import('../src/core/intents');
  live = await import('../src/core/live/client');
  connect = await import('../src/core/live/connect');
  liveStore = await import('../src/core/live/store');
  targets = await import('../src/core/live/targets');
  exchanges = await import('../src/exchanges/connections');
  equity = await import('../src/core/equity');
  currencies = await import('../src/core/venues/accountCurrency');
  reentry = await import('../src/exchanges/credentialReentry');
  prompt = await import('../src/chat/pendingPrompt');
  unsent = await import('../src/agent/unsentDrafts');
  sentinel = await import('../src/sentinel/store');
  backoff = await import('../src/core/bridge/backoff');
  toolResults = await import('../src/agent/toolResults');
  caches = await import('../src/agent/contextCaches');
  journalData = await import('../src/markets/journal/data');
  markdown = await import('../src/chat/markdownRenderer');
  chatTime = await import('../src/chat/chatTime');
  noticed = await import('../src/sentinel/chat/noticed');
  cloudSessions = await import('../src/agent/sessions');
  stream = await import('../src/agent/agentStream');
  chartActions = await import('../src/charts/agentActions');
  symbolSearch = await import('../src/charts/pane/symbolSearch');
  reports = await import('../src/sentinel/chat/reports');
  chartDrawings = await import('../src/charts/drawings/store');
  drawingTools = await import('../src/charts/drawings/interaction');
  cloudReport = await import('../src/automode/cloudReport');
  autoRuns = await import('../src/automode/runStore');
  drawingsSync = (await import('../src/charts/drawings/index')).chartDrawingsSync;
  notifier = await import('../src/shell/notifications');
  appServer = await import('../src/agent/appServerClient');
  userScopedKey = (await import('../src/core/backend')).userScopedKey;
  replay = await import('../src/charts/replay/store');
  voice = await import('../src/shell/settings/voiceInput');
  activity = await import('../src/core/activity');
  const A = (key: string, value: unknown) => ({ key, value });
  Object.assign(WHOLE, {
    useBacktestMarks: { store: replay.useBacktestMarks, ...A('marks', { name: 'A strategy' }) },
    useChartFocus: { store: (await import('../src/charts/stage/focus')).useChartFocus, ...A('focus', { symbol: 'A/USDT' }) },
    useChartSignals: { store: (await import('../src/charts/signals/store')).useChartSignals, ...A('active', { symbol: 'A/USDT' }) },
    useMarketStage: { store: (await import('../src/charts/stage/marketStage')).useMarketStage, ...A('pinned', true) },
    useJournal: { store: (await import('../src/markets/journal/store')).useJournal, ...A('account', 'binance|a-1|live') },
    useScreener: { store: (await import('../src/markets/screener/store')).useScreener, ...A('open', true) },
    useChartDrawings: { store: (await import('../src/charts/drawings/store')).useChartDrawings, ...A('selection', ['a-drawing']) },
  });

  const askedStore = (await import('../src/agent/agentQuestions')).useAgentQuestions;
  questions = () => askedStore.getState();
  const compactionStore = (await import('../src/agent/cloudSync')).useCompaction;
  compaction = () => compactionStore.getState();
  const screenStore = (await import('../src/sentinel/screen/screenStore')).useSentinelScreen;
  sentinelScreen = () => screenStore;
  storedMinimizedRun = (await import('../src/sentinel/screen/screenStore')).storedMinimizedRun;
  const confirm = (await import('../src/core/window/confirm')).useConfirm;
  confirmStore = () => confirm;
  const { readSentinelRecord } = await import('../src/sentinel/record');
  sentinelRecord = (who, threadId) => readSentinelRecord({ exchange: 'okx', state: 'watching', threadId, accountId: `${who}-okx`, cashMode: 'live', armedAt: `${who}-armed` })!;

  cloud.cloudStateTiming.retryDelaysMs = [];
  const cloudSyncLoaded = await import('../src/agent/cloudSync');
  cloudSyncStore = () => cloudSyncLoaded.useCloudSync;
  cloudSyncModule = () => cloudSyncLoaded;
  targets.registerLiveTarget('cloudSync', { pullFromCloud: () => void (pulls += 1) });
  approvals.followApprovals();
  unbind.push(...(await auth.bindAuth()));
  expect(auth.useAuthStore.getState().session?.email).toBe('a@orbeline.test');
});

// The common set-up removes the shell after every test; this file's page keeps it.
beforeEach(() => {
  if (bridge) window.__ORBELINE_BRIDGE__ = bridge;
});

afterAll(async () => {
  offline?.mockRestore();
  compactionSpy?.mockRestore();
  localStorage.removeItem(appServer?.CLOUD_AGENT_KEY ?? 'orbeline.cloud-agent');
  for (const spy of agentSpies.splice(0)) spy.mockRestore();
  cloudSyncModule?.().unwireCloudSyncForTests();
  notifier?.resetSentinelNotifierForTests();
  polled.root?.unmount();
  for (const stop of unbind) stop();
  auth.resetAuthModule();
  release();
  shell.uninstall();
  vi.unstubAllGlobals();
  await Promise.all(Object.values(backends).map((b) => b.close()));
});

describe('a change of signed-in user', () => {
  it('has a row for every registered reset', () => {
    // The rows still to write are listed (and checked) by the guard test, which loads every module.
    expect(ROWS.map((r) => r.name).filter((name) => !registry.registeredUserResets().includes(name))).toEqual([]);
  });

  it('fills every store as A', async () => {
    for (const row of ROWS) await row.fill();
  });

  describe('after A signs out and B signs in', () => {
    beforeAll(() => {
      window.__ORBELINE_BRIDGE__ = bridge;
      user = null;
      shell.emit('auth-changed', null);
      user = 'B';
      shell.emit('auth-changed', summary('B'));
    });

    it.each(ROWS.map((row) => [row.name, row] as const))('%s is as it started', async (_name, row) => {
      await row.initial();
    });

    it("drops A's answers that arrive now and sends nothing of A's to B's backend", async () => {
      for (const row of ROWS) await row.asB?.();
      release();
      await Promise.all(inFlight);
      await Promise.all(settled);
      const kept: string[] = [];
      for (const row of ROWS) {
        try {
          await row.afterRelease?.();
        } catch (err) {
          kept.push(`${row.name}: ${err instanceof Error ? err.message : String(err)}`);
        }
      }
      expect(kept).toEqual([]);
      // Every store is still initial once A's late answers are in.
      expect(trading.useTradingState.getState()).toMatchObject({ killSwitchOn: false, stoppedExchanges: {} });
      expect(risk.useRiskSettings.getState()).toMatchObject({ loaded: false, settings: { configured: false } });
      expect(risk.useRiskSettings.getState().settings.exchange_rules).toEqual({});
      expect(notices.useNoticesStore.getState().notices).toEqual([]);
      expect(exchanges.useExchanges.getState().connected).toEqual([]);
      expect(journalData.useJournalData.getState()).toMatchObject({ status: 'idle', answer: null });
      expect(replay.useReplay.getState()).toMatchObject({ session: null, loading: null });
      expect(gate.useApprovalGate.getState()).toMatchObject({ loaded: false, config: { auto_approve: false } });
      expect(models.useModelStore.getState().pinned).toEqual([models.DEFAULT_MODEL]);
      expect(journalData.journalCache.size).toBe(0);
      expect(sockets.filter((s) => s.protocols[1] === 'ticket-A')).toHaveLength(1);
      expect(reports.cachedReports('a-late-thread')).toBeUndefined();
      expect(drawingsSync.state()).toEqual({ owner: null, known: {}, dirty: {} });
      expect(polled.data).toBe("B's balances");
      expect(ofB().filter((r) => r.path.startsWith('/state/auto-mode'))).toEqual([]);
      // Back online, B's queue holds nothing of A's: A's late failed delete did not join it.
      offline?.mockRestore();
      expect(cloudSyncStore().getState().offlineQueueSize).toBe(0);
      await (await import('../src/agent/cloudSync')).flushQueue();
      expect(ofB().filter((r) => r.path.startsWith('/state/threads/a-'))).toEqual([]);
      // A's late symbol list was not kept for B: B's own search asks B's backend.
      expect(await symbolSearch.searchSymbols(SEARCH, 'U')).toEqual([{ symbol: 'EUR/B' }]);

      // B works as the workstation would after a sign-in.
      await trading.useTradingState.getState().refreshKillSwitch();
      await risk.useRiskSettings.getState().load();
      expect(risk.useRiskSettings.getState()).toMatchObject({ loaded: true, settings: { exchange_rules: {} } });
      const saved = await risk.useRiskSettings.getState().setExchangeRisk('okx', 'live', { daily_loss_usd: 50, max_single_trade_usd: 20, max_exposure_usd: 500 });
      expect(saved.ok).toBe(true);
      await notices.useNoticesStore.getState().fetch();
      expect(notices.useNoticesStore.getState().notices.map((n) => n.id)).toEqual(['n-b']);
      gate.useApprovalGate.getState().setConfig({ auto_approve_countdown_s: 20 });
      await vi.waitFor(() => expect(ofB().some((r) => r.method === 'POST' && r.path === '/state/approval-config')).toBe(true), WAIT);
      models.useModelStore.getState().togglePin('claude-haiku-5');
      await vi.waitFor(() => expect(ofB().some((r) => r.method === 'POST' && r.path === '/state/model-pins')).toBe(true), WAIT);

      const toB = ofB();
      expect(toB.every((r) => r.headers?.authorization === 'Bearer token-B')).toBe(true);
      expect(toB.filter((r) => r.method === 'POST' && r.path === '/state/kill-switch')).toEqual([]);
      for (const r of toB.filter((r) => r.method === 'POST' && r.path === '/state/risk-settings')) {
        expect(Object.keys((r.body as { exchange_rules: object }).exchange_rules)).toEqual(['okx:live']);
      }
      const approval = toB.filter((r) => r.method === 'POST' && r.path === '/state/approval-config').map((r) => r.body);
      expect(approval).toEqual([{ ...gate.DEFAULT_APPROVAL_CONFIG, auto_approve: false, auto_approve_countdown_s: 20 }]);
      const pins = toB.filter((r) => r.method === 'POST' && r.path === '/state/model-pins').map((r) => r.body);
      expect(pins).toEqual([{ pinned: [models.DEFAULT_MODEL, 'claude-haiku-5'] }]);
      expect(JSON.stringify(toB)).not.toMatch(/4321|A stops|a-1|gpt-6|grok-5/);
    });
  });
});
