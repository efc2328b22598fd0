// The page's one agent client, shared by every part of the front end: it chooses the road (the
// backend's cloud agent or the local agent server), keeps one socket open and initialised, and
// offers threads, turns and the answers to the agent's own requests.
import { profileSwitched } from '../account/auth';
import { useModelStore } from '../account/models';
import { wsBase, LOCAL_AGENT_URL } from '../core/endpoints';
import { apiGet, inDesktop, isObject, webApiGetJson } from '../core/bridge/http';
import { getThreadMessages } from '../core/bridge/agent';
import { useI18n } from '../core/i18n/store';
import { useUiIntents } from '../core/intents';
import { invoke } from '../core/shellBridge';
import { readStorage } from '../core/storage';
import { useTradingState } from '../core/tradingState';
import { sameUser, userTag, type UserTag } from '../core/userChange';
import { ScopeEnded, userScope, type Scope as CoreScope } from '../core/scope';
import { applyChartToolReported } from '../charts/chartActions';
import {
  readAppAction, readFrame, readHistoryItems, readInitializeResult, readThreadResult, readToolCall, readToolList,
  readToolCallAnswer, type HistoryItem, type RpcId,
} from './agentProtocol';
import { AGENT_SYSTEM_PROMPT, buildSessionContext, ONBOARDING_FALLBACK_INSTRUCTIONS } from './sessionContext';

export type { HistoryItem, RpcId } from './agentProtocol';

export type AgentState = 'idle' | 'starting' | 'connecting' | 'ready' | 'reconnecting' | 'errored' | 'closed';
export type TransportMode = 'cloud' | 'local';

export interface AgentEvent {
  method: string;
  params?: unknown;
  _rpcId?: RpcId;
  /** The socket the event came on: request ids restart on every socket, so an answer names both. */
  _connection?: number;
}

/** A request of the agent to answer: its id, the socket it came on, and the scope it belongs to. */
export interface AgentRequest {
  rpcId: RpcId;
  connection?: number;
  scope?: CoreScope;
}

export interface AgentTransport {
  mode: TransportMode;
  url: string;
  protocols: string[];
  /** The user a cloud ticket was fetched or a local server started for: only their socket may use it. */
  user?: UserTag;
  /** A cloud socket's account, as its address names it (cloudScopeKey). */
  account?: string;
}

/** The account a thread or turn is tied to; a field left out comes from the trading state. */
export interface AccountScope {
  exchange?: string;
  paperMode?: boolean;
  accountId?: string;
}

/** The account scope's older name. */
export type Scope = AccountScope;

export interface ResolvedScope {
  exchange: string;
  paperMode: boolean;
  accountId?: string;
}

/** The conversation list, as far as the client needs it (registered by the sessions store). */
export interface ConversationSource {
  scopeOfThread(threadId: string): Scope | null;
  currentScope(): Scope | null;
  modelOfThread(threadId: string): string | null;
  currentModel(): string | null;
  setModelOfThread(threadId: string, model: string): void;
}

/** The part of a WebSocket the client uses; the browser's and Node's both fit. */
export interface AgentSocket {
  readonly readyState: number;
  send(data: string): void;
  close(): void;
  addEventListener(type: 'open' | 'message' | 'close' | 'error', handler: (event: { data?: unknown }) => void): void;
}

export type SocketFactory = (url: string, protocols?: string[]) => AgentSocket;

export interface AgentClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const OPEN = 1;

// Read at each call, so a test's fake timers apply.
const SYSTEM_CLOCK: AgentClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

const BROWSER_SOCKETS: SocketFactory = (url, protocols) =>
  (protocols ? new WebSocket(url, protocols) : new WebSocket(url)) as unknown as AgentSocket;

export const AGENT_TIMING = {
  cloudAttempts: 10,
  cloudWaitMs: (attempt: number) => Math.min(1500 * attempt, 6000),
  openTries: 5,
  openWaitMs: (tried: number) => 500 * tried,
  heartbeatMs: 60_000,
  quietBeforePingMs: 50_000,
  pingTimeoutMs: 60_000,
  maxReconnects: 5,
  reconnectWaitMs: (attempt: number) => Math.min(1000 * 2 ** (attempt - 1), 30_000),
  resumeCloudMs: 12_000,
  resumeLocalMs: 30_000,
  transcriptChars: 12_000,
} as const;

export const CLOUD_AGENT_KEY = 'orbeline.cloud-agent';
export const ONBOARDING_MARKER = 'ONBOARDING_MODE_COMPLETE_INSTRUCTIONS';
export const HARNESS_TOOL_SERVERS = ['market-data', 'technical-analysis', 'research', 'journal', 'memory', 'risk', 'broker', 'compute'] as const;
export const APP_ACTIONS = [
  'open_modal', 'set_theme', 'set_language', 'switch_exchange', 'switch_model', 'set_prompt_mode', 'set_setting',
  'open_screener', 'draw_on_chart', 'clear_chart_drawings', 'set_chart', 'start_replay', 'show_signals',
] as const;
const CLIENT_INFO = { name: 'orbeline_gui', title: 'Orbeline Desktop', version: '0.0.1' };
const TRANSCRIPT_CUT = '…(earlier turns omitted)…';
const DYNAMIC_TOOL_NAME = /^[a-z][a-z0-9_]{1,40}$/;

function errorMessage(err: unknown, fallback: string): string {
  if (typeof err === 'string' && err !== '') return err;
  if (err instanceof Error && err.message !== '') return err.message;
  return fallback;
}

// ---------------------------------------------------------------------------------------------
// Road and scope

export async function cloudAgentEnabled(): Promise<boolean> {
  return readStorage(CLOUD_AGENT_KEY) !== 'off';
}

function activeScope(given?: Scope | null): ResolvedScope {
  const trading = useTradingState.getState();
  const exchange = given?.exchange ?? trading.activeExchange ?? '';
  const accountId = given?.accountId ?? (trading.activeExchangeAccountId || undefined);
  return { exchange, paperMode: given?.paperMode ?? trading.paperMode, ...(accountId ? { accountId } : {}) };
}

function ticketStillValid(transport: AgentTransport): boolean {
  return transport.user === undefined || sameUser(transport.user);
}

/** GET on the ticket's road: `api_get` on the desktop, the bearer GET in a browser. */
async function agentGet(path: string): Promise<unknown> {
  return inDesktop() ? apiGet(path) : webApiGetJson(path);
}

function timeZone(): string | null {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    return null;
  }
}

/** The account a cloud socket is opened for: its tools act there. */
function cloudScopeKey(scope: ResolvedScope): string {
  return [scope.exchange || 'binance', scope.paperMode ? 'test' : 'live', scope.accountId ?? ''].join('|');
}

export async function resolveAgentTransport(forceLocal: boolean): Promise<AgentTransport> {
  if (!forceLocal && (await cloudAgentEnabled())) {
    const user = userTag();
    let ticket = '';
    try {
      const answer = await agentGet('/agent/ticket');
      if (isObject(answer) && typeof answer.ticket === 'string') ticket = answer.ticket;
    } catch {
      // no ticket
    }
    if (!ticket) throw new Error('cloud_ticket_unavailable');
    const scope = activeScope();
    let url = `${wsBase}/agent?exchange=${encodeURIComponent(scope.exchange || 'binance')}&cash_mode=${scope.paperMode ? 'test' : 'live'}`;
    if (scope.accountId) url += `&account_id=${encodeURIComponent(scope.accountId)}`;
    const tz = timeZone();
    if (tz) url += `&tz=${encodeURIComponent(tz)}`;
    url += `&client=${inDesktop() ? 'desktop' : 'web'}`;
    return { mode: 'cloud', url, protocols: ['bearer', ticket], user, account: cloudScopeKey(scope) };
  }
  if (!inDesktop()) return { mode: 'local', url: LOCAL_AGENT_URL, protocols: [] };
  // The shell restarts the server when the user changes: only the server of the user holding the
  // page is asked for, and a socket is opened to it only while that user still holds the page.
  const user = userTag();
  await profileSwitched();
  const started = await invoke<unknown>('start_app_server');
  const url = isObject(started) && typeof started.url === 'string' ? started.url : '';
  if (!url) throw new Error('app-server did not return a URL');
  return { mode: 'local', url, protocols: [], user };
}

/** Asks the backend to get a cloud agent ready for the active account; never rejects. */
export async function prewarmCloudAgent(): Promise<void> {
  try {
    if (!(await cloudAgentEnabled())) return;
    const { exchange, paperMode } = activeScope();
    if (!exchange) return;
    await agentGet(`/agent/prewarm?exchange=${encodeURIComponent(exchange)}&cash_mode=${paperMode ? 'test' : 'live'}`);
  } catch {
    // the first turn waits for the agent instead
  }
}

// ---------------------------------------------------------------------------------------------
// Dynamic tools

export interface DynamicTool {
  name: string;
  description: string;
  inputSchema: { type: 'object'; additionalProperties: true };
  deferLoading: false;
}

/** Whether a tool of the user may be offered to the agent (and so called by it). */
export function isOfferableToolName(name: unknown): name is string {
  return typeof name === 'string' && DYNAMIC_TOOL_NAME.test(name) && !name.startsWith('mcp');
}

export async function loadDynamicTools(): Promise<DynamicTool[]> {
  try {
    const tools = readToolList(await invoke<unknown>('api_get', { path: '/tools' }));
    return tools.filter((t) => isOfferableToolName(t.name)).map((t) => {
      let description = t.description || `Your created tool "${t.name}".`;
      const keys = t.paramKeys;
      if (keys.length > 0) description += ` Args: ${keys.join(', ')}.`;
      return { name: t.name, description, inputSchema: { type: 'object', additionalProperties: true }, deferLoading: false };
    });
  } catch {
    return [];
  }
}

export interface ToolCallRequest {
  tool: string;
  arguments: unknown;
  exchange: string;
  paperMode: boolean;
}

export interface ToolCallResult {
  contentItems: Array<{ type: 'inputText'; text: string }>;
  success: boolean;
}

function toolResult(text: string, success: boolean): ToolCallResult {
  return { contentItems: [{ type: 'inputText', text }], success };
}

export async function callDynamicTool(request: ToolCallRequest): Promise<ToolCallResult> {
  if (!isOfferableToolName(request.tool)) return toolResult('Error: tool not offered', false);
  const body: Record<string, unknown> = { args: isObject(request.arguments) ? request.arguments : request.arguments ?? {} };
  if (request.exchange) body.exchange = request.exchange;
  body.testnet = request.paperMode;
  let answer: unknown;
  try {
    answer = await invoke<unknown>('api_post', { path: `/tools/${encodeURIComponent(request.tool)}/call`, body });
  } catch (err) {
    return toolResult(`Error: ${errorMessage(err, 'tool call failed')}`, false);
  }
  const read = readToolCallAnswer(answer);
  if (read.ok) return toolResult(JSON.stringify(read.result ?? null), true);
  return toolResult(`Error: ${read.detail || 'tool failed'}`, false);
}

// ---------------------------------------------------------------------------------------------
// The client

interface Waiting {
  resolve(value: unknown): void;
  reject(err: Error): void;
}

type Listener = (event: AgentEvent) => void;

export class AppServerClient {
  ws: AgentSocket | null = null;
  nextId = 1;
  pending = new Map<RpcId, Waiting>();
  private listeners = new Map<number, Listener>();
  private nextListenerKey = 1;
  /** Turns whose `turn/start` was answered while they lived (named by the answer's id when it has one). */
  private answeredTurns = new WeakSet<CoreScope>();
  /** Turns whose `turn/start` was written: their message reached the agent. */
  private sentTurns = new WeakSet<CoreScope>();
  private answeredListeners = new Set<(turn: CoreScope) => void>();
  /** Turns out on a socket, while they live: the agent's requests are answered within them. */
  private turnsOut = new Set<CoreScope>();
  initialized = false;
  isHarness = false;
  private readyPromise: Promise<void> | null = null;
  currentThreadId: string | null = null;
  threadConnected = false;
  private heartbeatInterval: unknown = null;
  lastMessageTime: number;
  reconnectAttempts = 0;
  currentMode: TransportMode = 'local';
  state: AgentState = 'idle';
  private preambleCache: string | null = null;
  private preambleCacheKey: string | null = null;
  warmThreadId: string | null = null;
  warmThreadCacheKey: string | null = null;
  private warmThreadBuilding = false;
  private warmThreadPromise: Promise<void> | null = null;
  /** The scope each thread was started or resumed with: its tool calls run there and nowhere else. */
  private threadScopes = new Map<string, ResolvedScope>();
  private opening: 'start' | 'reconnect' | null = null;
  /** The client's life for the user holding the page; a shutdown ends it, so an opener from before stops. */
  private life: CoreScope = userScope().child('client');
  /** The open socket's scope: it ends when the socket closes or is replaced. */
  private socketScope: CoreScope | null = null;
  /** The account the open cloud socket was opened for (cloudScopeKey). */
  private socketAccount: string | null = null;
  private conversations: ConversationSource | null = null;
  /** Counts the sockets opened by this client; never reused, not even after a shutdown. */
  connection = 0;

  constructor(private createSocket: SocketFactory = BROWSER_SOCKETS, private clock: AgentClock = SYSTEM_CLOCK) {
    this.lastMessageTime = clock.now();
  }

  /** For tests: another socket constructor or clock. */
  configure(options: { createSocket?: SocketFactory; clock?: AgentClock }): void {
    if (options.createSocket) this.createSocket = options.createSocket;
    if (options.clock) this.clock = options.clock;
  }

  useConversations(source: ConversationSource | null): void {
    this.conversations = source;
  }

  get threadId(): string | null {
    return this.currentThreadId;
  }

  get transportMode(): TransportMode {
    return this.currentMode;
  }

  get isThreadConnected(): boolean {
    return this.threadConnected;
  }

  /**
   * The agent always asks before a tool acts: the gate answers what it may pass at once (the gate
   * off, a harmless call) and holds the rest, so the kill switch, an account's stop and a worth it
   * cannot value are judged whatever the settings. Told "never", the agent would place orders no
   * guard here sees.
   */
  get approvalPolicy(): 'never' | 'on-request' {
    return 'on-request';
  }

  /**
   * While a hold is on (a live Auto Mode run), threads start, resume and take turns asking before
   * their tools act, whatever the gate's settings: the run's trade limit must see every order.
   */
  private readonly approvalHolds = new Set<() => boolean>();

  holdApprovals(hold: () => boolean): () => void {
    this.approvalHolds.add(hold);
    return () => {
      this.approvalHolds.delete(hold);
    };
  }

  private get approvalsHeld(): boolean {
    return [...this.approvalHolds].some((hold) => hold());
  }

  // -- listeners ----------------------------------------------------------------------------

  on(listener: Listener): () => void {
    const key = this.nextListenerKey++;
    this.listeners.set(key, listener);
    return () => {
      this.listeners.delete(key);
    };
  }

  /**
   * Whether the turn's start was answered while it lived. A turn still waiting for its answer has
   * no id yet: a completion that comes then is another turn's, never its own.
   */
  turnAnswered(turn: CoreScope): boolean {
    return this.answeredTurns.has(turn);
  }

  /** Whether the turn's start was written to the agent (its message left, whatever came after). */
  turnSent(turn: CoreScope): boolean {
    return this.sentTurns.has(turn);
  }

  /** Told of each turn once its start was answered, after the answer reached the sender. */
  onTurnAnswered(fn: (turn: CoreScope) => void): () => void {
    this.answeredListeners.add(fn);
    return () => {
      this.answeredListeners.delete(fn);
    };
  }

  emitLocal(event: AgentEvent): void {
    for (const listener of [...this.listeners.values()]) {
      try {
        listener(event);
      } catch (err) {
        console.warn('[appServer] listener failed:', err);
      }
    }
  }

  // -- connection ----------------------------------------------------------------------------

  private isOpen(): boolean {
    return this.ws !== null && this.ws.readyState === OPEN;
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      this.clock.setTimeout(resolve, ms);
    });
  }

  ensureReady(): Promise<void> {
    if (this.readyPromise) return this.readyPromise;
    const start = this.start();
    this.readyPromise = start;
    start.catch(() => {
      if (this.readyPromise === start) this.readyPromise = null;
    });
    return start;
  }

  /** The client's scope for work beginning now: it ends at a shutdown or a change of user. */
  owner(): CoreScope {
    if (!this.life.alive) this.life = userScope().child('client');
    return this.life;
  }

  /** The open socket's scope, or null without one. */
  get connectionScope(): CoreScope | null {
    return this.socketScope !== null && this.socketScope.alive && this.isOpen() ? this.socketScope : null;
  }

  private async start(): Promise<void> {
    // A start the user change cut short leaves the client to the next user's start.
    const owner = this.owner();
    const owned = () => owner.alive;
    this.state = 'starting';
    this.opening = 'start';
    try {
      if (!(await cloudAgentEnabled())) {
        await this.open(await resolveAgentTransport(true), AGENT_TIMING.openTries, owned);
        return;
      }
      for (let attempt = 1; ; attempt += 1) {
        try {
          await this.open(await resolveAgentTransport(false), AGENT_TIMING.openTries, owned);
          return;
        } catch (err) {
          if (attempt >= AGENT_TIMING.cloudAttempts || !owned()) throw err;
          this.state = 'reconnecting';
          this.emitLocal({ method: 'agent/provisioning', params: { status: 'reconnecting' } });
          await this.sleep(AGENT_TIMING.cloudWaitMs(attempt));
          if (!owned()) throw err;
        }
      }
    } catch (err) {
      if (owned()) this.state = 'errored';
      throw err instanceof Error ? err : new Error(errorMessage(err, 'agent start failed'));
    } finally {
      if (owned()) this.opening = null;
    }
  }

  /**
   * Opens a socket (up to `tries` tries) and performs the handshake, while `owned` holds: a stale
   * opener would close the current opener's socket with its handshake still unanswered.
   */
  private async open(transport: AgentTransport, tries: number, owned: () => boolean): Promise<void> {
    for (let tried = 1; ; tried += 1) {
      if (!owned()) throw new Error('the agent start was cut short');
      try {
        await this.tryConnect(transport);
        break;
      } catch (err) {
        if (tried >= tries || !ticketStillValid(transport)) throw err;
        await this.sleep(AGENT_TIMING.openWaitMs(tried));
      }
    }
    await this.handshake();
    this.state = 'ready';
  }

  private tryConnect(transport: AgentTransport): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      // Opened now, the previous user's ticket would authorise the socket as them (or reach the
      // server started on their profile).
      if (!ticketStillValid(transport)) {
        reject(new Error('the agent was reached for a user who has signed out'));
        return;
      }
      this.state = 'connecting';
      const previous = this.ws;
      this.ws = null;
      if (previous) {
        try {
          previous.close();
        } catch {
          // already gone
        }
      }
      const failed = new Error(`WS failed to open at ${transport.url}`);
      let ws: AgentSocket;
      try {
        ws = this.createSocket(transport.url, transport.protocols.length ? transport.protocols : undefined);
      } catch {
        reject(failed);
        return;
      }
      this.ws = ws;
      const connection = ++this.connection;
      this.socketScope?.end('connection');
      const socketScope = this.owner().child('connection', { connection });
      this.socketScope = socketScope;
      this.currentMode = transport.mode;
      this.socketAccount = transport.account ?? null;
      let opened = false;
      ws.addEventListener('open', () => {
        if (this.ws !== ws) return;
        opened = true;
        this.reconnectAttempts = 0;
        this.lastMessageTime = this.clock.now();
        this.startHeartbeat();
        resolve();
      });
      ws.addEventListener('message', (event) => {
        if (this.ws === ws) this.handleMessage(event.data, connection);
      });
      ws.addEventListener('error', () => {
        if (!opened) reject(failed);
      });
      ws.addEventListener('close', () => {
        if (!opened) reject(failed);
        socketScope.end('connection');
        if (this.ws !== ws) return;
        this.ws = null;
        this.stopHeartbeat();
        const waiting = [...this.pending.values()];
        this.pending.clear();
        for (const w of waiting) w.reject(new Error('WS closed'));
        this.initialized = false;
        this.emitLocal({ method: 'connection/closed', params: {}, _connection: connection });
        if (opened) {
          void this.attemptReconnect();
        } else {
          this.state = 'closed';
          if (this.opening === null) this.readyPromise = null;
        }
      });
    });
  }

  private async handshake(): Promise<void> {
    const result = await this.request('initialize', { clientInfo: CLIENT_INFO, capabilities: { experimentalApi: true } });
    this.isHarness = readInitializeResult(result).harness;
    if (this.isHarness) {
      for (const name of HARNESS_TOOL_SERVERS) {
        this.emitLocal({ method: 'mcpServer/startupStatus/updated', params: { name, status: 'ready' } });
      }
    }
    this.notify('initialized', {});
    this.initialized = true;
  }

  private async attemptReconnect(): Promise<void> {
    if (this.opening !== null) return;
    const owner = this.owner();
    const owned = () => owner.alive;
    this.opening = 'reconnect';
    try {
      for (;;) {
        if (this.reconnectAttempts >= AGENT_TIMING.maxReconnects) {
          this.state = 'errored';
          this.readyPromise = null;
          return;
        }
        this.state = 'reconnecting';
        this.reconnectAttempts += 1;
        const attempts = this.reconnectAttempts;
        await this.sleep(AGENT_TIMING.reconnectWaitMs(attempts));
        if (!owned() || (this.state !== 'reconnecting' && this.state !== 'closed')) return;
        try {
          await this.open(await resolveAgentTransport(false), 1, owned);
          return;
        } catch {
          if (!owned()) return;
          // an opened socket reset the count; a failed handshake must still count
          this.reconnectAttempts = Math.max(this.reconnectAttempts, attempts);
        }
      }
    } finally {
      if (owned()) this.opening = null;
    }
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    this.heartbeatInterval = this.clock.setInterval(() => this.beat(), AGENT_TIMING.heartbeatMs);
  }

  private stopHeartbeat(): void {
    if (this.heartbeatInterval !== null) this.clock.clearInterval(this.heartbeatInterval);
    this.heartbeatInterval = null;
  }

  private beat(): void {
    if (!this.isOpen()) return;
    if (this.clock.now() - this.lastMessageTime < AGENT_TIMING.quietBeforePingMs) return;
    const id = this.nextId++;
    const ws = this.ws;
    const timer = this.clock.setTimeout(() => {
      if (!this.pending.has(id)) return;
      this.pending.delete(id);
      if (this.clock.now() - this.lastMessageTime < AGENT_TIMING.pingTimeoutMs) return;
      console.warn('[appServer] Heartbeat ping timed out after 60s, closing socket');
      if (this.ws === ws) ws?.close();
    }, AGENT_TIMING.pingTimeoutMs);
    const clear = () => this.clock.clearTimeout(timer);
    this.pending.set(id, { resolve: clear, reject: clear });
    this.write({ id, method: 'ping' });
  }

  private write(message: unknown): boolean {
    const ws = this.ws;
    if (!ws || ws.readyState !== OPEN) return false;
    try {
      ws.send(JSON.stringify(message));
      return true;
    } catch {
      return false;
    }
  }

  private handleMessage(data: unknown, connection: number): void {
    this.lastMessageTime = this.clock.now();
    const frame = readFrame(data);
    if (!frame) return;
    if (frame.kind === 'answer') {
      const waiting = this.pending.get(frame.id);
      if (!waiting) return;
      this.pending.delete(frame.id);
      if (frame.error !== undefined) waiting.reject(new Error(frame.error));
      else waiting.resolve(frame.result);
      return;
    }
    if (frame.kind === 'request' && frame.method === 'item/tool/call') {
      void this.answerToolCall(frame.id, frame.params, connection);
      return;
    }
    if (frame.kind === 'request' && frame.method === 'app/action') {
      void this.answerAppAction(frame.id, frame.params, connection);
      return;
    }
    const event: AgentEvent = { method: frame.method, params: frame.params, _connection: connection };
    if (frame.kind === 'request') event._rpcId = frame.id;
    this.emitLocal(event);
  }

  /** A request on the open socket, without starting one. */
  private request(method: string, params: unknown): Promise<unknown> {
    if (!this.isOpen()) return Promise.reject(new Error('WebSocket connection not open'));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      if (!this.write({ id, method, params })) {
        this.pending.delete(id);
        reject(new Error('WebSocket connection not open'));
      }
    });
  }

  async send(method: string, params?: unknown): Promise<unknown> {
    if (!this.isOpen()) {
      try {
        await this.ensureReady();
      } catch {
        throw new Error(useI18n.getState().t('chat.reconnecting_wait', 'Connection reconnecting... Please wait a moment and try again.'));
      }
    }
    return this.request(method, params);
  }

  /**
   * The one way a frame that acts leaves (a turn's start, a thread start or resume carrying the
   * user's context): written only while `scope` lives, on a socket opened for the scope's user, and
   * its answer taken only while the scope lives (`late` gets one that comes after its end). With
   * `bind`, the scope also ends with that socket, and a scope once bound never goes out on another.
   */
  async sendIn(
    scope: CoreScope, method: string, params?: unknown,
    options: { bind?: boolean; late?: (answer: unknown) => void; onAnswer?: (answer: unknown) => void } = {},
  ): Promise<unknown> {
    if (!this.isOpen()) {
      await scope.wait(this.ensureReady().catch(() => {
        throw new Error(useI18n.getState().t('chat.reconnecting_wait', 'Connection reconnecting... Please wait a moment and try again.'));
      }));
    }
    scope.check();
    const socket = this.connectionScope;
    if (socket === null) throw new Error('WebSocket connection not open');
    if (socket.user !== scope.user) throw new ScopeEnded(scope, 'the connection is another user\'s');
    const bound = scope.labels.connection;
    if (bound !== undefined && bound !== socket.labels.connection) throw new ScopeEnded(scope, 'connection');
    if (options.bind) scope.join(socket);
    const id = this.nextId++;
    // `onAnswer` runs as the answer is read, before any notification read after it.
    const answer = new Promise<unknown>((resolve, reject) => this.pending.set(id, {
      resolve: (value) => {
        if (scope.alive) options.onAnswer?.(value);
        resolve(value);
      },
      reject,
    }));
    const late = options.late;
    answer.then((value) => {
      // Only while the socket it came on is still the open one: never on another user's.
      if (late && !scope.alive && socket.alive) late(value);
    }, () => undefined);
    if (!scope.send({ id, method, params }, (frame) => this.write(frame))) {
      this.pending.delete(id);
      scope.check();
      throw new Error('WebSocket connection not open');
    }
    if (options.bind) this.sentTurns.add(scope);
    return scope.wait(answer);
  }

  notify(method: string, params?: unknown): void {
    this.write({ method, params });
  }

  private async ready(): Promise<void> {
    if (!this.initialized) await this.ensureReady();
  }

  // -- instructions ---------------------------------------------------------------------------

  private cacheKey(scope: ResolvedScope, promptMode: string): string {
    const godMode = useTradingState.getState().godMode.active === true;
    const scopePart = scope.exchange ? [String(scope.paperMode), scope.exchange, scope.accountId ?? ''].join(':') : 'onboarding';
    // The preamble carries the user's name, memories and rules: it is never another user's.
    return ['v3', `u${userTag()}`, useI18n.getState().language, scopePart, promptMode, godMode ? '1' : '0'].join(':');
  }

  async getPreamble(promptMode?: string, exchange?: string, paperMode?: boolean, accountId?: string): Promise<string> {
    const mode = promptMode ?? useUiIntents.getState().currentPromptMode;
    const scope = activeScope({ exchange, paperMode, accountId });
    const key = this.cacheKey(scope, mode);
    if (this.preambleCache !== null && this.preambleCacheKey === key) return this.preambleCache;
    const owner = this.owner();
    let text = '';
    try {
      text = await buildSessionContext(mode, useTradingState.getState().godMode.active === true, scope.exchange, scope.paperMode, scope.accountId);
    } catch {
      text = '';
    }
    // Built for a user who has left meanwhile: neither kept nor handed on.
    if (!owner.alive) throw new ScopeEnded(owner, 'the user changed while the session context was built');
    this.preambleCache = text;
    this.preambleCacheKey = key;
    return text;
  }

  private async instructionsFor(scope: ResolvedScope): Promise<{ instructions: string; ephemeral: boolean }> {
    const preamble = await this.getPreamble(undefined, scope.exchange, scope.paperMode, scope.accountId);
    if (preamble.startsWith(`${ONBOARDING_MARKER}\n`)) return { instructions: preamble.slice(ONBOARDING_MARKER.length + 1), ephemeral: true };
    if (!scope.exchange) return { instructions: ONBOARDING_FALLBACK_INSTRUCTIONS, ephemeral: true };
    return { instructions: preamble ? `${preamble}\n\n${AGENT_SYSTEM_PROMPT}` : AGENT_SYSTEM_PROMPT, ephemeral: false };
  }

  private async threadStartParams(scope: ResolvedScope): Promise<Record<string, unknown>> {
    const { instructions, ephemeral } = await this.instructionsFor(scope);
    const params: Record<string, unknown> = {
      baseInstructions: instructions,
      language: useI18n.getState().language,
      approvalPolicy: this.approvalPolicy,
      ephemeral,
      collaborationMode: { mode: 'default', settings: { model: useModelStore.getState().slug } },
      config: { 'features.shell_tool': false, 'features.tool_search': false, 'features.multi_agent': !ephemeral },
    };
    if (!ephemeral) {
      const tools = await loadDynamicTools();
      if (tools.length > 0) params.dynamicTools = tools;
    }
    return params;
  }

  // -- threads --------------------------------------------------------------------------------

  private closeOnAgent(threadId: string | null): void {
    if (!threadId) return;
    this.threadScopes.delete(threadId);
    this.send('thread/close', { threadId }).catch(() => undefined);
  }

  private conversationScope(threadId: string | null, given?: Scope | null): ResolvedScope {
    if (given) return activeScope(given);
    const own = threadId ? this.conversations?.scopeOfThread(threadId) : null;
    return activeScope(own ?? this.conversations?.currentScope() ?? null);
  }

  prewarmThread(): Promise<void> {
    if (this.warmThreadBuilding || this.warmThreadId) return this.warmThreadPromise ?? Promise.resolve();
    this.warmThreadBuilding = true;
    // Built for the user holding the page now: a change of user or a shutdown refuses its start.
    const owner = this.owner();
    const build = (async () => {
      try {
        const scope = activeScope();
        const params = await owner.wait(this.threadStartParams(scope));
        const key = this.preambleCacheKey;
        const answer = await this.sendIn(owner, 'thread/start', params, { late: (a) => this.closeOnAgent(readThreadResult(a).id) });
        const id = readThreadResult(answer).id;
        if (id && owner.alive) {
          this.warmThreadId = id;
          this.warmThreadCacheKey = key;
          this.threadScopes.set(id, scope);
        }
      } catch {
        // the first turn starts its own thread
      } finally {
        this.warmThreadBuilding = false;
        this.warmThreadPromise = null;
      }
    })();
    this.warmThreadPromise = build;
    return build;
  }

  triggerPrewarm(): Promise<void> {
    this.preambleCache = null;
    this.preambleCacheKey = null;
    return this.prewarmThread();
  }

  /**
   * A thread for the conversation whose scope is `owner`: it becomes the current thread only while
   * that scope lives; one that arrives after its end is closed and belongs to nobody.
   */
  async startThread(scope?: AccountScope | null, owner: CoreScope = this.owner()): Promise<string> {
    await owner.wait(this.ready());
    if (this.warmThreadPromise) await owner.wait(this.warmThreadPromise.catch(() => undefined));
    owner.check();
    const resolved = activeScope(scope);
    if (this.warmThreadId) {
      const key = this.cacheKey(resolved, useUiIntents.getState().currentPromptMode);
      const warm = this.warmThreadId;
      this.warmThreadId = null;
      const warmKey = this.warmThreadCacheKey;
      this.warmThreadCacheKey = null;
      if (key === warmKey) {
        this.currentThreadId = warm;
        this.threadConnected = true;
        this.threadScopes.set(warm, resolved);
        return warm;
      }
      this.closeOnAgent(warm);
    }
    const params = await owner.wait(this.threadStartParams(resolved));
    // Started on the agent after its conversation was left, a thread is nobody's: it is closed there.
    const answer = await this.sendIn(owner, 'thread/start', params, { late: (a) => this.closeOnAgent(readThreadResult(a).id) });
    const id = readThreadResult(answer).id;
    if (!id) throw new Error('thread/start did not return a thread id');
    this.currentThreadId = id;
    this.threadConnected = true;
    this.threadScopes.set(id, resolved);
    return id;
  }

  registerThread(threadId: string): void {
    if (this.currentThreadId && this.currentThreadId !== threadId) this.closeOnAgent(this.currentThreadId);
    this.currentThreadId = threadId;
    this.threadConnected = false;
  }

  async resumeThread(threadId: string, owner: CoreScope = this.owner()): Promise<HistoryItem[]> {
    this.registerThread(threadId);
    if (inDesktop()) {
      let items: HistoryItem[] = [];
      try {
        items = readHistoryItems(await invoke<unknown>('read_rollout_items', { threadId }));
      } catch {
        items = [];
      }
      if (items.length > 0) return items;
    }
    return this.connectThread(threadId, undefined, owner);
  }

  private async priorTranscript(threadId: string): Promise<string> {
    try {
      const messages = await getThreadMessages(threadId);
      const lines: string[] = [];
      for (const m of messages) {
        if (!isObject(m) || typeof m.content !== 'string') continue;
        const label = m.role === 'user' ? 'User' : m.role === 'assistant' ? 'Assistant' : null;
        if (!label) continue;
        const line = `${label}: ${m.content.trim()}`;
        if (line.length > 8) lines.push(line);
      }
      return cutTranscript(lines.join('\n'));
    } catch {
      return '';
    }
  }

  /** Resumes a thread for the conversation whose scope is `owner`; it becomes current only while that scope lives. */
  async connectThread(threadId: string, scope?: AccountScope | null, owner: CoreScope = this.owner()): Promise<HistoryItem[]> {
    await owner.wait(this.ready());
    if (this.currentThreadId && this.currentThreadId !== threadId) this.closeOnAgent(this.currentThreadId);
    const resolved = this.conversationScope(threadId, scope);
    let { instructions } = await owner.wait(this.instructionsFor(resolved));
    const cloud = this.currentMode === 'cloud';
    if (cloud) {
      const transcript = await owner.wait(this.priorTranscript(threadId));
      if (transcript) instructions = withTranscript(instructions, transcript);
    }
    const language = useI18n.getState().language;
    let answer: unknown = null;
    try {
      answer = await this.withTimeout(
        this.sendIn(owner, 'thread/resume', { threadId, baseInstructions: instructions, language, ...(this.approvalsHeld ? { approvalPolicy: 'on-request' } : {}) }),
        cloud ? AGENT_TIMING.resumeCloudMs : AGENT_TIMING.resumeLocalMs,
      );
    } catch (err) {
      if (!cloud || err instanceof ScopeEnded) throw err;
      answer = null;
    }
    let thread = readThreadResult(answer);
    if (!thread.id && cloud) {
      thread = readThreadResult(await this.sendIn(owner, 'thread/start', {
        baseInstructions: instructions,
        language,
        approvalPolicy: this.approvalPolicy,
        ephemeral: false,
        collaborationMode: { mode: 'default', settings: { model: useModelStore.getState().slug } },
        config: { 'features.shell_tool': false, 'features.tool_search': false, 'features.multi_agent': true },
      }, { late: (a) => this.closeOnAgent(readThreadResult(a).id) }));
    }
    owner.check();
    if (!thread.id) throw new Error('thread/resume did not return a thread id');
    this.currentThreadId = thread.id;
    this.threadConnected = true;
    this.threadScopes.set(thread.id, resolved);
    return thread.history;
  }

  private withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = this.clock.setTimeout(() => reject(new Error('timeout')), ms);
      promise.then(
        (v) => {
          this.clock.clearTimeout(timer);
          resolve(v);
        },
        (e: unknown) => {
          this.clock.clearTimeout(timer);
          reject(e);
        },
      );
    });
  }

  async updateInstructions(): Promise<void> {
    const threadId = this.currentThreadId;
    if (!threadId || !this.initialized) return;
    this.preambleCache = null;
    this.preambleCacheKey = null;
    const owner = this.owner();
    const { instructions } = await owner.wait(this.instructionsFor(activeScope()));
    await this.sendIn(owner, 'thread/resume', { threadId, baseInstructions: instructions, language: useI18n.getState().language });
  }

  // -- turns ----------------------------------------------------------------------------------

  /**
   * Starts a turn in `turn` (a scope of its own by default): it goes out only while the turn lives,
   * and from then on the turn ends with the socket it went out on.
   */
  async startTurn(
    text: string, images: string[] = [], threadId?: string | null, scope?: AccountScope | null, turn: CoreScope = this.owner().child('turn'),
  ): Promise<unknown> {
    await turn.wait(this.ready());
    const thread = threadId ?? this.currentThreadId;
    if (!thread) throw new Error('no thread; call startThread first');
    const input: Array<Record<string, unknown>> = images.map((url) => ({ type: 'image', url }));
    if (text) input.push({ type: 'text', text });
    if (input.length === 0) return undefined;
    const resolved = this.conversationScope(thread, scope);
    const own = this.conversations?.modelOfThread(thread) ?? null;
    const model = own || useModelStore.getState().slug || null;
    if (!own && model) this.conversations?.setModelOfThread(thread, model);
    const params: Record<string, unknown> = { threadId: thread, input, language: useI18n.getState().language };
    if (this.approvalsHeld) params.approvalPolicy = 'on-request';
    if (model) params.model = model;
    if (this.isHarness) {
      if (resolved.exchange) params.exchange = resolved.exchange;
      params.cash_mode = resolved.paperMode ? 'test' : 'live';
      if (resolved.accountId) params.accountId = resolved.accountId;
      params.god_mode = useTradingState.getState().godMode.active === true;
      params.appActions = [...APP_ACTIONS];
      params.appActionReports = true;
    }
    turn.label({ thread });
    this.turnsOut.add(turn);
    turn.onEnd(() => this.turnsOut.delete(turn));
    // The turn's id names it in the agent's notifications (its completion above all).
    const answer = await this.sendIn(turn, 'turn/start', params, {
      bind: true,
      onAnswer: (reply) => {
        const id = isObject(reply) && isObject(reply.turn) ? reply.turn.id : undefined;
        if (typeof id === 'string' && id) turn.label({ turn: id });
        this.answeredTurns.add(turn);
      },
    });
    for (const fn of [...this.answeredListeners]) {
      try {
        fn(turn);
      } catch (err) {
        console.warn('[appServer] a turn listener failed:', err);
      }
    }
    return answer;
  }

  async interrupt(threadId?: string | null): Promise<void> {
    const thread = threadId ?? this.currentThreadId;
    if (!thread) return;
    try {
      await this.send('turn/interrupt', { threadId: thread });
    } catch {
      // the turn ends on its own
    }
  }

  async compactThread(targetTokens: number, preserveRecentTurns: number): Promise<unknown> {
    if (!this.currentThreadId || !this.initialized) return {};
    return this.send('thread/compact', { threadId: this.currentThreadId, targetTokens, preserveRecentTurns });
  }

  /** Never rejects. */
  async refreshMcpServers(): Promise<void> {
    if (!this.initialized) return;
    if (this.currentMode === 'cloud') {
      // The cloud agent's tools are bound to the account the socket was opened for. A socket opened
      // for the account now active stays: the active account is set again as the account list
      // comes in at start, and closing then cut the user's first turn.
      if (this.socketAccount === cloudScopeKey(activeScope())) return;
      this.warmThreadId = null;
      this.warmThreadCacheKey = null;
      this.currentThreadId = null;
      this.threadConnected = false;
      if (!this.isHarness) this.ws?.close();
      return;
    }
    try {
      await this.send('mcp_server_refresh', null);
    } catch {
      // the next turn opens its thread with the current scope anyway
    }
  }

  // -- answers to the agent ------------------------------------------------------------------

  /**
   * The one exit of every answer to the agent (approval, permission, question, dismissal, tool
   * result, app action): written only on the socket the request came on while it is the open one
   * (ids restart on every socket, so on another the same id is another request), and only while
   * the request's scope lives. Without a scope of its own the request belongs to its socket.
   */
  answer(request: AgentRequest, result: unknown): boolean {
    const socket = this.connectionScope;
    if (socket === null || request.connection === undefined || socket.labels.connection !== request.connection) return false;
    const scope = request.scope ?? socket;
    if (scope.user !== socket.user) return false;
    const bound = scope.labels.connection;
    if (bound !== undefined && bound !== request.connection) return false;
    return scope.send({ id: request.rpcId, result }, (frame) => this.write(frame));
  }

  /** An accept goes out only within the scope of the request it answers; a decline within its socket's. */
  respondToElicitation(rpcId: RpcId, action: 'accept' | 'decline', content: unknown = null, connection?: number, scope?: CoreScope): boolean {
    if (action === 'accept' && !scope) return false;
    return this.answer({ rpcId, connection, scope }, { action, content });
  }

  respondToUserInput(request: AgentRequest, answers: Record<string, string>): boolean {
    const out: Record<string, { answers: string[] }> = {};
    for (const [id, answer] of Object.entries(answers)) out[id] = { answers: [answer.trim()] };
    return this.answer(request, { answers: out });
  }

  dismissUserInput(request: AgentRequest): boolean {
    return this.answer(request, { answers: null, dismissed: true });
  }

  respondToPermissions(request: AgentRequest, requested: { network?: unknown; fileSystem?: unknown }, scope: 'turn' | 'session'): boolean {
    const permissions: Record<string, unknown> = {};
    if (requested.network) permissions.network = { allowed: [] };
    if (requested.fileSystem) permissions.fileSystem = { writePaths: [] };
    return this.answer(request, { permissions, scope: Object.keys(permissions).length ? scope : 'turn' });
  }

  /**
   * The turn a request of the agent came in: a live turn out on its socket (and thread), the one it
   * names; without a name, the one turn out there, or with several a scope that lives while any of
   * them does. Undefined when no turn could own it.
   */
  turnOfRequest(connection: number | undefined, params: unknown): CoreScope | undefined {
    const named = isObject(params) ? params : {};
    const threadId = typeof named.threadId === 'string' && named.threadId ? named.threadId : null;
    const turnId = typeof named.turnId === 'string' && named.turnId ? named.turnId : null;
    const live = [...this.turnsOut].filter((t) => t.alive && t.labels.connection !== undefined && t.labels.connection === connection
      && (threadId === null || t.labels.thread === threadId));
    if (turnId !== null) return live.find((t) => t.labels.turn === turnId);
    if (live.length <= 1) return live[0];
    const any = this.owner().child('turn', { connection });
    const left = new Set(live);
    for (const turn of live) {
      turn.onEnd((reason) => {
        left.delete(turn);
        if (left.size === 0) any.end(reason);
      });
    }
    return any;
  }

  /** The user's own tool runs only for a live turn that asked on this socket, in its thread's account. */
  private async answerToolCall(id: RpcId, params: unknown, connection: number): Promise<void> {
    const turn = this.turnOfRequest(connection, params);
    let result: ToolCallResult;
    try {
      const call = readToolCall(params);
      const threadId = call.threadId ?? turn?.labels.thread ?? null;
      const scope = threadId ? this.threadScopes.get(threadId) : undefined;
      if (!isOfferableToolName(call.tool)) result = toolResult('Error: tool not offered', false);
      else if (!turn) result = toolResult('Error: no turn of this conversation asked for this tool', false);
      else if (!scope) result = toolResult('Error: no conversation for this tool call', false);
      else result = await turn.wait(callDynamicTool({ tool: call.tool, arguments: call.arguments, exchange: scope.exchange, paperMode: scope.paperMode }));
    } catch (err) {
      // Its turn ended on the way: the answer is withdrawn, never sent on.
      if (err instanceof ScopeEnded) return;
      result = toolResult('Error: tool dispatch failed', false);
    }
    this.answer({ rpcId: id, connection, scope: turn }, result);
  }

  private async answerAppAction(id: RpcId, params: unknown, connection: number): Promise<void> {
    const turn = this.turnOfRequest(connection, params);
    const call = readAppAction(params);
    let result: unknown;
    if (!turn) {
      result = { applied: false, detail: 'no turn of this conversation asked for it' };
    } else {
      try {
        result = await turn.wait(applyChartToolReported(call.action, call.payload, call.callId));
      } catch (err) {
        if (err instanceof ScopeEnded) return;
        result = { applied: false, detail: errorMessage(err, 'the app could not apply it') };
      }
    }
    this.answer({ rpcId: id, connection, scope: turn }, result);
  }

  // -- forgetting -----------------------------------------------------------------------------

  clearThread(): void {
    this.closeOnAgent(this.currentThreadId);
    this.closeOnAgent(this.warmThreadId);
    this.currentThreadId = null;
    this.threadConnected = false;
    this.warmThreadId = null;
    this.warmThreadCacheKey = null;
  }

  rewarm(): void {
    this.clearThread();
    this.preambleCache = null;
    this.preambleCacheKey = null;
    if (this.initialized) void this.prewarmThread();
  }

  /** For tests and a user change: closes the socket without reconnecting and forgets everything. */
  shutdown(): void {
    this.life.end('shutdown');
    this.life = userScope().child('client');
    this.socketScope?.end('shutdown');
    this.socketScope = null;
    const ws = this.ws;
    this.ws = null;
    this.stopHeartbeat();
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const w of waiting) w.reject(new Error('WS closed'));
    try {
      ws?.close();
    } catch {
      // already gone
    }
    this.initialized = false;
    this.isHarness = false;
    this.readyPromise = null;
    this.opening = null;
    this.state = 'idle';
    this.reconnectAttempts = 0;
    this.currentThreadId = null;
    this.threadConnected = false;
    this.warmThreadId = null;
    this.warmThreadCacheKey = null;
    this.preambleCache = null;
    this.preambleCacheKey = null;
    this.threadScopes.clear();
    this.socketAccount = null;
  }
}

/** The last 12,000 characters behind a cut line when the transcript is longer. */
export function cutTranscript(text: string): string {
  if (text.length <= AGENT_TIMING.transcriptChars) return text;
  return `${TRANSCRIPT_CUT}\n${text.slice(-AGENT_TIMING.transcriptChars)}`;
}

function withTranscript(instructions: string, transcript: string): string {
  return `${instructions}\n\n## Prior conversation (resumed)\nThe user is continuing an earlier chat. Here is the transcript so far for context — do not repeat it, just continue naturally.\n\n${transcript}`;
}

export const appServerClient = new AppServerClient();
